// The upload window model without servers: drafts from the table and the settings, logins in the
// keyring, the shared queue and book, the resume banner, the texts, and a keyring that cannot be used.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/upload/upload_input.hpp"
#include "core/upload/upload_store.hpp"
#include "support/temp_dir.hpp"
#include "upload_model_fixture.hpp"

namespace tavimond::testing {
namespace {

using app::UploadAccountBook;
using app::UploadAccountDraft;
using app::UploadModel;
using A = UploadAgencyID;
using Case = UploadJob::State::Case;

// The port is given only when the bundle is the hand-test one and the whole value reads as an int.
// "21a" fails on its tail, " 21" on its leading space and 99999999999 because it does not fit. No
// range is checked here: "-7" comes back as -7.
TEST(UploadAccountBook, TestPortOnlyForHandTestBuilds) {
  const struct {
    const char* bundle;
    const char* value;
    std::optional<int> port;
  } cases[] = {
      {"com.tavimond.app.handtest", "2121", 2121},
      {"com.tavimond.app.handtest", "+2121", 2121},
      {"com.tavimond.app.handtest", "-7", -7},
      {"com.tavimond.app.handtest", "21a", std::nullopt},
      {"com.tavimond.app.handtest", "", std::nullopt},
      {"com.tavimond.app.handtest", " 21", std::nullopt},
      {"com.tavimond.app.handtest", nullptr, std::nullopt},
      {"com.tavimond.app", "2121", std::nullopt},
      {"", "2121", std::nullopt},
      {"com.tavimond.app.handtest", "99999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    // A null value is one of the cases, and a null char pointer must not be streamed, so the
    // message prints "(none)" for it.
    EXPECT_EQ(UploadAccountBook::testPortFor(c.bundle, c.value), c.port)
        << c.bundle << " / " << (c.value ? c.value : "(none)");
  }
}

// A connection is put together from the book's draft for the agency. Spaces and tabs around the
// host are dropped while the user name is left alone, and a typed password comes before the
// keyring's.
TEST(UploadAccountBook, ConnectionTrimsHostAndFallsBackToKeyring) {
  ModelFixture f;
  UploadAccountBook book(f.credentials(), 2121);
  EXPECT_EQ(book.connection(A::dreamstime), std::nullopt) << "no draft";

  book.set(A::dreamstime, {" \tftp.example.test \t", "anna ", "typed", true});
  auto connection = book.connection(A::dreamstime);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->host, "ftp.example.test");
  EXPECT_EQ(connection->username, "anna ") << "the user name stays as typed";
  EXPECT_EQ(connection->password, "typed");
  EXPECT_EQ(connection->port, 2121);
  EXPECT_EQ(connection->transport, UploadProtocol::ftp);
  EXPECT_TRUE(connection->allowUnverifiedCertificate);

  book.set(A::dreamstime, {"ftp.example.test ", "anna ", "", false});
  EXPECT_EQ(book.connection(A::dreamstime), std::nullopt) << "no typed and no saved password";
  // The login is saved under the trimmed host, while the draft still has a space after it. The
  // lookup finds "saved" only because the book trims the host before it asks the keyring.
  f.credentials().save("ftp.example.test", "anna ", "saved");
  ASSERT_TRUE(book.connection(A::dreamstime));
  EXPECT_EQ(book.connection(A::dreamstime)->password, "saved");
  // A second book over the same keyring has no draft for the agency, so a saved password alone
  // does not make a connection: the host and user name come from the draft.
  EXPECT_EQ(UploadAccountBook(f.credentials()).connection(A::dreamstime), std::nullopt)
      << "a book of its own";

  // A host of blanks only and an empty user name each rule out a connection, even with a password
  // typed.
  for (const UploadAccountDraft& missing :
       {UploadAccountDraft{" \t", "anna ", "x", false}, UploadAccountDraft{"h", "", "x", false}}) {
    book.set(A::shutterstock, missing);
    EXPECT_EQ(book.connection(A::shutterstock), std::nullopt);
  }
  // The dreamstime draft still has an empty password, so this call has to ask the keyring. The
  // failure must come back as no connection and not as an exception.
  f.secrets->broken = true;
  EXPECT_EQ(book.connection(A::dreamstime), std::nullopt) << "a keyring failure counts as no password";
}

// A port typed after the host goes to the connection; before, "host:2121" reached the input checks
// whole and was refused as "cannot be sent safely (host name)".
TEST(UploadAccountBook, APortTypedWithTheHost) {
  using HP = UploadAccountBook::HostAndPort;
  // A single colon followed by digits splits off a port, while an IPv6 address needs brackets for
  // that, since its own colons could be taken for the separator. The number 99999999999 becomes
  // 65536, one above the highest port, so an overflowing entry stays out of range and cannot wrap
  // round to a usable port.
  const std::vector<std::pair<const char*, HP>> cases{
      {"ftp.example.test", {"ftp.example.test", std::nullopt}},
      {"ftp.example.test:2121", {"ftp.example.test", 2121}},
      {"192.0.2.7:990", {"192.0.2.7", 990}},
      {"[2001:db8::1]:2222", {"2001:db8::1", 2222}},
      {"[2001:db8::1]", {"2001:db8::1", std::nullopt}},
      {"2001:db8::1", {"2001:db8::1", std::nullopt}},  // a bare IPv6 address
      {"::1", {"::1", std::nullopt}},
      // Not a port: the host stays whole, and the checks refuse it as a host name.
      {"ftp.example.test:", {"ftp.example.test:", std::nullopt}},
      {"ftp.example.test:ftp", {"ftp.example.test:ftp", std::nullopt}},
      {"[2001:db8::1]x", {"[2001:db8::1]x", std::nullopt}},
      {"[::1", {"[::1", std::nullopt}},
      // Out of range: the checks refuse the port.
      {"ftp.example.test:0", {"ftp.example.test", 0}},
      {"ftp.example.test:99999999999", {"ftp.example.test", 65536}},
  };
  for (const auto& [typed, split] : cases) EXPECT_EQ(UploadAccountBook::splitPort(typed), split) << typed;

  ModelFixture f;
  UploadAccountBook book(f.credentials());
  book.set(A::dreamstime, {" ftp.example.test:2121 ", "anna", "typed", false});
  const auto connection = book.connection(A::dreamstime);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->host, "ftp.example.test");
  EXPECT_EQ(connection->port, 2121);
  EXPECT_NO_THROW(UploadInput::validate(*connection));
  book.set(A::dreamstime, {"ftp.example.test:70000", "anna", "typed", false});
  try {
    // The book still returns a connection for port 70000, and the refusal comes from the input
    // checks. The failure on the next line is what catches a validate that returns normally;
    // without it the test would pass with no exception thrown.
    UploadInput::validate(*book.connection(A::dreamstime));
    ADD_FAILURE() << "port 70000 passed";
  } catch (const TransportError& error) {
    EXPECT_EQ(error.detail(), "port");
  }
  // A port typed with the host wins over a hand-testing build's port.
  UploadAccountBook testing(f.credentials(), 2100);
  testing.set(A::dreamstime, {"127.0.0.1:2121", "anna", "typed", false});
  EXPECT_EQ(testing.connection(A::dreamstime)->port, 2121);
  testing.set(A::dreamstime, {"127.0.0.1", "anna", "typed", false});
  EXPECT_EQ(testing.connection(A::dreamstime)->port, 2100);
}

TEST(UploadModel, DraftsComeFromTheTableThenFromTheSettings) {
  ModelFixture f;
  auto first = f.make();
  for (const UploadAgency& row : UploadAgency::all()) {
    // Agencies that are not supported get no draft at all, so they have to be skipped before at(),
    // which would throw for them.
    if (!row.supported()) {
      EXPECT_FALSE(first->drafts().contains(row.id));
      continue;
    }
    EXPECT_EQ(first->drafts().at(row.id), (UploadAccountDraft{row.host.value_or(""), "", "", false}));
  }
  EXPECT_TRUE(first->savedLogin().empty());
  EXPECT_EQ(first->summary(), "0 sent and checked, 0 already there, 0 failed, 0 waiting or sending");

  // A stored empty host counts as the user's choice and replaces the table's host. Only a missing
  // value, or one that is not text, falls back to the table, as rf123 shows with its number 5.
  f.settings().set("tavimond.upload.host.dreamstime", "");
  f.settings().set("tavimond.upload.user.dreamstime", "anna");
  f.settings().set("tavimond.upload.host.rf123", std::int64_t{5});  // not text: as if missing
  // The first model was made before these settings were written, so a new one is made to read
  // them.
  auto next = f.make();
  EXPECT_EQ(next->drafts().at(A::dreamstime), (UploadAccountDraft{"", "anna", "", false}));
  EXPECT_EQ(next->drafts().at(A::rf123).host, "ftp.123rf.com");
}

TEST(UploadModel, SavingALoginKeepsThePasswordInTheKeyringOnly) {
  ModelFixture f;
  auto model = f.make();
  std::vector<UploadModel::Field> heard;
  model->listen([&](UploadModel::Field field) { heard.push_back(field); });

  model->setDraft(A::dreamstime, {"ftp.example.test", "anna", "", false});
  model->saveLogin(A::dreamstime);
  EXPECT_EQ(model->notes().at(A::dreamstime), "Enter the host, user name and password first.");
  f.loop.runPosted();  // the keyring's answer: nothing saved for this login
  // The keyring has answered by now and has nothing for this login, so with no typed password
  // either the note is set at once, without another turn of the loop.
  model->testConnection(A::dreamstime);
  EXPECT_EQ(model->notes().at(A::dreamstime), "Enter the host, user name and password first.");

  model->setDraft(A::dreamstime, {"ftp.example.test \t", "anna", "s3cret-Pw", false});
  ASSERT_TRUE(model->book().connection(A::dreamstime));
  EXPECT_EQ(model->book().connection(A::dreamstime)->password, "s3cret-Pw");
  // setDraft reports fields too. Clearing the list makes sure that the drafts and savedLogin
  // entries looked for below come from saving the login.
  heard.clear();
  model->saveLogin(A::dreamstime);
  // The fixture's pool does the keyring work inside saveLogin, but the result comes back through
  // the loop. The note, the cleared password and savedLogin are therefore checked only after the
  // posted tasks have run.
  f.loop.runPosted();
  EXPECT_EQ(model->notes().at(A::dreamstime), "Saved in your keyring.");
  EXPECT_EQ(model->drafts().at(A::dreamstime).password, "") << "the typed password is cleared";
  EXPECT_EQ(model->book().draft(A::dreamstime)->password, "");
  EXPECT_EQ(model->savedLogin(), std::set<A>{A::dreamstime});
  EXPECT_NE(std::find(heard.begin(), heard.end(), UploadModel::Field::drafts), heard.end());
  EXPECT_NE(std::find(heard.begin(), heard.end(), UploadModel::Field::savedLogin), heard.end());
  // The trimmed host everywhere, so that the queue finds what was saved.
  EXPECT_EQ(f.credentials().load("ftp.example.test", "anna"), "s3cret-Pw");
  EXPECT_EQ(f.settings().text("tavimond.upload.host.dreamstime"), "ftp.example.test");
  EXPECT_EQ(f.settings().text("tavimond.upload.user.dreamstime"), "anna");
  EXPECT_EQ(model->book().connection(A::dreamstime)->password, "s3cret-Pw")
      << "the next job reads the keyring";
  // The raw text of the settings file is searched, so the password would be found under whatever
  // key it had been written.
  EXPECT_EQ(readText(f.settingsFile).find("s3cret-Pw"), std::string::npos);

  model->forgetLogin(A::dreamstime);
  f.loop.runPosted();
  EXPECT_EQ(model->notes().at(A::dreamstime), "Removed from your keyring.");
  EXPECT_EQ(f.secrets->size(), 0u);
  EXPECT_TRUE(model->savedLogin().empty());
  EXPECT_EQ(f.settings().text("tavimond.upload.user.dreamstime"), "anna") << "the settings keep the login";
}

TEST(UploadModel, AKeyringThatCannotBeUsedIsTheNoteAndTypedPasswordsStillWork) {
  ModelFixture f;
  f.secrets->broken = true;
  auto model = f.make();
  model->setDraft(A::dreamstime, {"ftp.example.test", "anna", "typed", false});
  model->saveLogin(A::dreamstime);
  f.loop.runPosted();
  EXPECT_EQ(model->notes().at(A::dreamstime),
            "The keyring could not be used: Could not connect: No such file or directory");
  // The typed password is cleared only after a successful save. Clearing it on a failure would
  // lose the one copy the user has, and the connection below could not be made.
  EXPECT_EQ(model->drafts().at(A::dreamstime).password, "typed") << "the draft keeps its password";
  EXPECT_TRUE(model->savedLogin().empty());
  EXPECT_EQ(model->book().connection(A::dreamstime)->password, "typed");
  model->forgetLogin(A::dreamstime);
  f.loop.runPosted();
  EXPECT_EQ(model->notes().at(A::dreamstime), "Removed from your keyring.");
  // Without a typed password, the test says what kept it from the saved one.
  model->setDraft(A::dreamstime, {"ftp.example.test", "anna", "", false});
  // Editing the draft starts a lookup of its own, and its answer is taken in first. The connection
  // test then asks the keyring again, and its failure becomes the note, where a keyring that
  // answers with nothing leads to the request to enter the login.
  f.loop.runPosted();
  model->testConnection(A::dreamstime);
  f.loop.runPosted();
  EXPECT_EQ(model->notes().at(A::dreamstime),
            "The keyring could not be used: Could not connect: No such file or directory");
}

// A keyring that is there but never answers: the window's model is made at once, the password field
// says the lookup is on its way, and every call gives up after the bounded wait; "Test connection"
// then says that the keyring could not be read.
TEST(UploadModel, AKeyringThatDoesNotAnswerNeverHoldsTheWindow) {
  // Every store, lookup and clear blocks until the test sets open. The predicate keeps a thread
  // waiting through spurious wakeups and lets a call that arrives after the release pass straight
  // through.
  struct SilentSecrets final : SecretBackend {
    std::mutex lock;
    std::condition_variable released;
    bool open = false;
    void wait() {
      std::unique_lock guard(lock);
      released.wait(guard, [this] { return open; });
    }
    void store(const Attributes&, const std::string&, const std::string&) override { wait(); }
    std::optional<std::string> lookup(const Attributes&) override {
      wait();
      // Once released, a lookup would yield a password. An empty savedLogin below therefore means
      // that the model gave up waiting, not that the keyring had nothing to give.
      return "saved";
    }
    void clear(const Attributes&) override { wait(); }
    std::vector<Attributes> search(const Attributes&) override { return {}; }
  };
  // The fixture's inline pool would run the blocked lookup on the test's own thread and hold up
  // create. A thread for each piece of work lets the model appear while the lookup still waits.
  struct ThreadPool final : app::WorkPool {
    void run(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
  };
  const auto silent = std::make_shared<SilentSecrets>();
  ThreadPool threads;
  ModelFixture f;
  // The host and user name have to be stored before the model is made, because a complete login in
  // the settings is what starts the lookup at creation.
  f.settings().set("tavimond.upload.host.dreamstime", "ftp.example.test");
  f.settings().set("tavimond.upload.user.dreamstime", "anna");
  auto model = app::UploadModel::create({}, {}, f.folders,
                                        {f.loop, threads, f.session, f.settings(), silent, f.desktop, nullptr,
                                         nullptr, std::chrono::milliseconds(200)});
  EXPECT_EQ(model->lookingUp(), std::set<A>{A::dreamstime}) << "shown at once, the lookup on its way";
  // The ten seconds only bound the test. The model's own limit is the 200 ms passed above, which
  // the note further down gives as 1 second.
  ASSERT_TRUE(f.loop.runUntil([&] { return model->lookingUp().empty(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(model->savedLogin().empty());

  model->testConnection(A::dreamstime);
  EXPECT_EQ(model->notes().at(A::dreamstime), "Testing...");
  ASSERT_TRUE(f.loop.runUntil([&] { return model->testing().empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(model->notes().at(A::dreamstime),
            "The keyring could not be used: it did not answer within 1 second");
  {
    // The flag is changed under the lock, so a thread that has just seen it false cannot miss the
    // notification before it sleeps. All waiters are woken, since the first lookup and the
    // connection test may both still be blocked.
    std::lock_guard guard(silent->lock);
    silent->open = true;
  }
  silent->released.notify_all();
}

// The password field's placeholder follows the login the fields name now, not the one of the window's
// start: another host has no saved login until the keyring says so.
TEST(UploadModel, SavedLoginFollowsTheFields) {
  ModelFixture f;
  f.credentials().save("ftp.example.test", "anna", "saved");
  f.settings().set("tavimond.upload.host.dreamstime", "ftp.example.test");
  f.settings().set("tavimond.upload.user.dreamstime", "anna");
  auto model = f.make();
  f.loop.runPosted();
  EXPECT_EQ(model->savedLogin(), std::set<A>{A::dreamstime});

  model->setDraft(A::dreamstime, {"ftp.other.test", "anna", "", false});
  // Checked before the loop runs: the edit itself must drop the old answer and mark the new lookup
  // as under way. Otherwise the field would claim a saved password for ftp.other.test that belongs
  // to ftp.example.test.
  EXPECT_TRUE(model->savedLogin().empty()) << "not the old login's answer";
  EXPECT_EQ(model->lookingUp(), std::set<A>{A::dreamstime});
  f.loop.runPosted();
  EXPECT_TRUE(model->lookingUp().empty());
  EXPECT_TRUE(model->savedLogin().empty());
  model->testConnection(A::dreamstime);
  EXPECT_EQ(model->notes().at(A::dreamstime), "Enter the host, user name and password first.");

  // The leading space is trimmed before the lookup, so this names the same login as the one saved
  // at the top.
  model->setDraft(A::dreamstime, {" ftp.example.test", "anna", "", false});
  f.loop.runPosted();
  EXPECT_EQ(model->savedLogin(), std::set<A>{A::dreamstime}) << "back to the saved one";
}

// The real Secret Service client with a session bus address that leads nowhere.
TEST(CredentialStoreWithoutBus, EveryCallIsUnavailable) {
  TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  const CredentialStore store("com.tavimond.nobus", SecretBackend::system());
  const std::vector<std::function<void()>> calls = {
      [&] { store.save("h", "u", "p"); }, [&] { store.load("h", "u"); }, [&] { store.remove("h", "u"); },
      [&] { store.usernames("h"); }};
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no failure";
    } catch (const CredentialStore::Failure& failure) {
      EXPECT_EQ(failure.kind(), CredentialStore::Failure::Kind::unavailable);
      EXPECT_TRUE(std::string(failure.what()).starts_with("The keyring could not be used: "))
          << failure.what();
      // The fixed opening is 31 characters long, so a size above 32 means that at least two
      // characters of the bus's message follow it.
      EXPECT_GT(std::string(failure.what()).size(), 32u) << "the bus's own message follows";
    }
  }
}

TEST(UploadModel, ALaterWindowSharesTheQueueAndKeepsTypedPasswordsUntilEdited) {
  ModelFixture f;
  f.settings().set("tavimond.upload.host.dreamstime", "ftp.example.test");
  f.settings().set("tavimond.upload.user.dreamstime", "anna");
  auto first = f.make();
  first->setDraft(A::dreamstime, {"ftp.example.test", "anna", "typed", false});

  auto second = f.make();
  EXPECT_EQ(second->queue(), first->queue());
  EXPECT_EQ(&second->book(), &first->book());
  // Typed passwords are not written to the settings, so the second window's draft starts without
  // one. The book is shared through the session and still holds what the first window typed.
  EXPECT_EQ(second->drafts().at(A::dreamstime).password, "");
  EXPECT_EQ(second->book().connection(A::dreamstime)->password, "typed") << "queued jobs keep their login";

  // The edit replaces the whole entry in the shared book. With the password empty and none saved
  // for bert, no connection is left, and the password typed for anna must not be used for him.
  second->setDraft(A::dreamstime, {"ftp.example.test", "bert", "", false});
  EXPECT_EQ(second->book().connection(A::dreamstime), std::nullopt) << "an edited login replaces it";
  // The first window still has anna in its own dreamstime draft. Changing rf123 must write only
  // that agency to the book, or the stale draft would overwrite bert.
  first->setDraft(A::rf123, {"ftp.123rf.com", "carl", "", false});
  EXPECT_EQ(first->book().draft(A::dreamstime)->username, "bert") << "a window copies only what it changed";
}

TEST(UploadModel, QueueControlsSummaryAndTheResumeBanner) {
  ModelFixture f;
  // A queue file left with queued jobs by an earlier run.
  std::vector<UploadJob> left;
  // The seven jobs give 2 verified, 1 skipped, 1 failed and 2 waiting, the last being the queued
  // one and the interrupted upload. The cancelled job is in none of the four counts, so they add
  // up to six.
  for (const Case state : {Case::queued, Case::verified, Case::verified, Case::skipped, Case::failed,
                           Case::cancelled, Case::uploading}) {
    UploadJob job;
    job.id = Uuid::random();
    job.path = (f.dir / "photo.jpg").string();
    job.agency = A::dreamstime;
    job.remoteName = "photo.jpg";
    job.state.kind = state;
    left.push_back(job);
  }
  // The file has to be there before the model is made, because the queue reads it when it is
  // created. Jobs found waiting then leave the queue paused until the user resumes it.
  UploadStore::save(f.folders.uploads(), left);

  auto model = f.make();
  EXPECT_TRUE(model->paused());
  EXPECT_TRUE(model->waitingToResume());
  ASSERT_TRUE(f.loop.runUntil([&] { return model->jobs().size() == left.size(); }));
  EXPECT_EQ(model->summary(), "2 sent and checked, 1 already there, 1 failed, 2 waiting or sending")
      << "an interrupted transfer is queued again";

  // The order matters: cancelling first turns the waiting jobs into finished ones, and
  // clearFinished can then empty the list. With nothing left to send, the resume banner goes as
  // well.
  model->cancelAll();
  model->clearFinished();
  ASSERT_TRUE(f.loop.runUntil([&] { return model->jobs().empty(); }));
  EXPECT_FALSE(model->waitingToResume());
  EXPECT_EQ(model->summary(), "0 sent and checked, 0 already there, 0 failed, 0 waiting or sending");
}

// Lists the queue delivers while the GUI thread is busy do not pile up: one task waits, with the newest.
TEST(UploadModel, ListsDeliveredWhileTheLoopIsBusyComeAsTheNewestOnly) {
  ModelFixture f;
  std::vector<UploadJob> left;
  for (int index = 0; index < 5; ++index) {
    UploadJob job;
    job.id = Uuid::random();
    job.path = (f.dir / ("photo" + std::to_string(index) + ".jpg")).string();
    job.agency = A::dreamstime;
    job.remoteName = "photo.jpg";
    left.push_back(job);
  }
  UploadStore::save(f.folders.uploads(), left);
  auto model = f.make();
  // Tasks posted while the model was being made are run now, so that the count at the end covers
  // only the cancellations.
  f.loop.runPosted();
  // The test's own subscriber hears each list after the model's; the loop does not run meanwhile.
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<UploadJob> heard;
  const auto subscription = model->queue()->subscribe([&](const std::vector<UploadJob>& jobs) {
    // The list can arrive on another thread than the test's, so heard is written under the lock
    // that the waiting loop below holds when it reads it.
    std::lock_guard guard(lock);
    heard = jobs;
    arrived.notify_all();
  });
  // Each change is heard before the next is made: five lists delivered.
  for (const UploadJob& job : left) {
    model->cancel(job.id);
    const auto newest = model->queue()->jobs();
    std::unique_lock guard(lock);
    // Comparing with the queue's current list also covers a delivery that came before the wait
    // began. The sixty seconds are only a ceiling for a list that never arrives.
    ASSERT_TRUE(arrived.wait_for(guard, std::chrono::seconds(60), [&] { return heard == newest; }));
  }
  // The subscriber refers to the local lock, condition and list, so it is removed before they go
  // out of scope.
  model->queue()->unsubscribe(subscription);
  // Five lists were delivered but a single task was posted. After it runs, the model has to match
  // the queue, which shows that the task carried the last list and not the first.
  EXPECT_EQ(f.loop.runPosted(), 1u);
  EXPECT_EQ(model->jobs(), model->queue()->jobs());
}

TEST(UploadModel, AQueueOfAnotherCopyQueuesNothing) {
  ModelFixture f;
  auto first = f.make();
  ModelFixture other;  // another process's session over the same queue file
  // A session of its own makes the blocked model build a second queue instead of sharing the first
  // one's. Both use the folders of f, and the first model was made earlier, so its queue already
  // holds the file.
  app::UploadSession session;
  auto blocked = app::UploadModel::create(
      {f.dir / "a.jpg"}, {}, f.folders,
      {other.loop, other.pool, session, other.settings(), other.secrets, other.desktop, nullptr, nullptr});
  ASSERT_TRUE(blocked->queue()->lockedOut());
  // Two agencies are selected to show that each of them gets the note, not just the first one
  // tried.
  blocked->setSelected({A::dreamstime, A::rf123});
  blocked->upload();
  for (const A agency : {A::dreamstime, A::rf123}) {
    EXPECT_EQ(blocked->notes().at(agency), "Another copy of Tavimond is using the upload queue.");
  }
  EXPECT_TRUE(first->queue()->jobs().empty());
}

TEST(UploadModel, OpenLogOpensTheLogOrShowsTheFolder) {
  ModelFixture f;
  auto model = f.make();
  // No log exists yet, so this call falls back to showing the support folder. The same call after
  // the file is written opens the log itself, and the recorded calls check both in that order.
  model->openLog();
  writeText(f.folders.uploadLog(), "{}\n");
  model->openLog();
  EXPECT_EQ(f.desktop.calls, (std::vector<std::pair<std::string, std::filesystem::path>>{
                                 {"show", f.folders.support()}, {"open", f.folders.uploadLog()}}));
}

}  // namespace
}  // namespace tavimond::testing
