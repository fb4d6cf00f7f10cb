/*
 * Checks the tokenizer against stored ids, against a reference tokenizer reached through
 * runOracle, and against literal ids and strings. The plain tests use the tokenizer from
 * testing::realTokenizer(), so they depend on its real vocabulary. The TokenizerFolder tests
 * instead fill a temporary folder with files and call Tokenizer::load on it, which shows how the
 * choice of files decides the chat template and the kind of TokenizerError. A changed vocabulary
 * would break the literal ids, while the oracle comparison would follow if the reference read the
 * same vocabulary.
 */
#include "vlm/tokenizer/tokenizer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/fs/atomic_file.hpp"
#include "core/text/text.hpp"
#include "fixtures/real_tokenizer.hpp"
#include "oracle/oracle.hpp"
#include "support/temp_dir.hpp"

namespace tavimond::vlm {
namespace {

// Text where byte-level BPE tokenizers usually go wrong.
const std::vector<std::string> kHardStrings = {
    "Café crème brûlée, naïve façade, Ångström, São Paulo",
    "e\xCC\x81 decomposed accents a\xCC\x8A o\xCC\x88 become composed",
    "東京タワーと富士山の夕焼け、北京的胡同，서울의 야경",
    "emoji 📷🌅 👩🏾‍🚀 🏳️‍🌈 flags 🇨🇭🇯🇵 and keycap 1️⃣",
    "digits 0123456789 12,345.67 -3e-10 ٣٤٥ ５６７ Ⅻ",
    "spaces  two   three    four\t\ttabs \n\n\n lines \r\n\r\n crlf   ",
    "\v vertical tab, two\v\vtabs, form feed \f and\u00A0no-break\u2009thin\u3000ideographic",
    "don't can't won't I'm you're we've they'll she'd IT'S O'NEIL'S",
    "<|im_start|>user\nhi<|im_end|><|endoftext|> <think>x</think><tool_call>{}</tool_call>",
    "almost special <|im_start| <|im_end|x <|image_pad|<|image_pad|>>",
    "Keywords: aerial view, snow-capped mountains, lake shore, alpine village, winter, travel",
    "URL https://example.com/path?x=1&y=2#frag and mail a.b@c.de",
    "mixed 中文English混合text日本語テキスト",
    "\xF0\x9F\x98\x80\xF0\x9F\x98\x81\xF0\x9F\x98\x82",
    "",
    " ",
    "\n",
};

TEST(Tokenizer, EncodesTheGoldenCases) {
  const auto cases =
      nlohmann::json::parse(fs::readFile(testing::testDataDir() / "tokenizer/encode_cases.json"))["cases"];
  // Without a lower bound, an empty or shortened case file would let the loop below pass while
  // checking little or nothing.
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    const std::string text = c["text"];
    EXPECT_EQ(testing::realTokenizer().encode(text), c["ids"].get<std::vector<TokenId>>()) << text;
  }
}

// Encoding and decoding are both compared in one oracle request. Our own ids are sent for
// decoding, so a wrong encoding does not hide whether decoding those same ids agrees with the
// reference.
TEST(Tokenizer, MatchesTheReferenceTokenizerOnHardTextAndTheCaptionPrompt) {
  std::vector<std::string> texts = kHardStrings;
  texts.push_back(testing::captionPrompt());
  // Wraps the caption prompt in chat and vision markers, so that special tokens stand directly
  // beside ordinary text and beside each other.
  texts.push_back("<|im_start|>user\n<|vision_start|><|image_pad|><|vision_end|>" + testing::captionPrompt() +
                  "<|im_end|>\n<|im_start|>assistant\n");

  nlohmann::ordered_json request;
  request["encode"] = texts;
  std::vector<std::vector<TokenId>> ours;
  for (const auto& text : texts) {
    ours.push_back(testing::realTokenizer().encode(text));
    // Two decode jobs go out per text, first keeping and then skipping special tokens. Text i
    // therefore has its answers at 2 * i and 2 * i + 1; text 3, for example, at 6 and 7. Swapping
    // the two flags would break the indexing below.
    for (bool skip : {false, true}) request["decode"].push_back({{"ids", ours.back()}, {"skip", skip}});
  }
  const auto answer = testing::runOracle(request);
  // A null answer has to stop the test here, because the loop below indexes into it.
  ASSERT_FALSE(answer.is_null());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(ours[i], answer["encode"][i].get<std::vector<TokenId>>()) << texts[i];
    EXPECT_EQ(testing::realTokenizer().decode(ours[i]), answer["decode"][2 * i].get<std::string>())
        << texts[i];
    EXPECT_EQ(testing::realTokenizer().decode(ours[i], true), answer["decode"][2 * i + 1].get<std::string>())
        << texts[i];
    // Decoding gives back the text, composed.
    EXPECT_EQ(testing::realTokenizer().decode(ours[i]), text::nfc(texts[i]));
  }
}

TEST(Tokenizer, DecodesSpecialTokensOnlyWhenAsked) {
  const auto& tokenizer = testing::realTokenizer();
  // <|im_start|> and <|im_end|> disappear when special tokens are skipped, but the word
  // "assistant" and the newlines are ordinary text and remain.
  const auto ids = tokenizer.encode("<|im_start|>assistant\n<think>\n</think>Sunset<|im_end|>");
  EXPECT_EQ(tokenizer.decode(ids), "<|im_start|>assistant\n<think>\n</think>Sunset<|im_end|>");
  // <think> is an added token but not a special one: it stays.
  EXPECT_EQ(tokenizer.decode(ids, true), "assistant\n<think>\n</think>Sunset");
}

TEST(Tokenizer, MapsTokensAndIdsAndNamesTheSpecialTokens) {
  const auto& tokenizer = testing::realTokenizer();
  EXPECT_EQ(tokenizer.tokenToId("<|image_pad|>"), 151655);
  // The byte-level alphabet writes a leading space as Ġ, so this is the token for " the", looked
  // up in its stored spelling and not as decoded text.
  EXPECT_EQ(tokenizer.tokenToId("Ġthe"), 279);
  EXPECT_EQ(tokenizer.idToToken(279), "Ġthe");
  EXPECT_EQ(tokenizer.idToToken(151668), "</think>");
  // Unknown tokens and ids outside the vocabulary, negative ones included, give nullopt and do not
  // throw.
  EXPECT_EQ(tokenizer.tokenToId("no such token at all"), std::nullopt);
  EXPECT_EQ(tokenizer.idToToken(151936), std::nullopt);
  EXPECT_EQ(tokenizer.idToToken(-1), std::nullopt);
  EXPECT_TRUE(tokenizer.isSpecial(151645));
  EXPECT_FALSE(tokenizer.isSpecial(151667));
  // The count is one more than 151668, the id of </think> checked above.
  EXPECT_EQ(tokenizer.vocabularySize(), 151669u);

  const SpecialTokens& special = tokenizer.specialTokens();
  // This tokenizer has neither a begin nor an unknown token, and the optionals must say so by
  // being empty. End and padding are asserted before they are dereferenced.
  EXPECT_FALSE(special.begin.has_value());
  EXPECT_FALSE(special.unknown.has_value());
  ASSERT_TRUE(special.end.has_value());
  EXPECT_EQ(special.end->text, "<|im_end|>");
  EXPECT_EQ(special.end->id, 151645);
  ASSERT_TRUE(special.padding.has_value());
  EXPECT_EQ(special.padding->id, 151643);
}

TEST(Tokenizer, ReadsIllFormedUtf8AsReplacementCharacters) {
  const auto& tokenizer = testing::realTokenizer();
  // The literals are split because a hex escape takes as many hex digits as follow it: "\xFFb"
  // would be read as one escape. The bytes EF BF BD are U+FFFD in UTF-8.
  EXPECT_EQ(tokenizer.encode("a\xFF"
                             "b"),
            tokenizer.encode("a\xEF\xBF\xBD"
                             "b"));
  // A lone byte token decodes to U+FFFD, ids outside the vocabulary are skipped.
  const auto lead = tokenizer.tokenToId("ð");  // the byte 0xF0
  ASSERT_TRUE(lead.has_value());
  // 0xF0 opens a four-byte sequence, but the next decoded byte is the H of "Hello" (9707), so the
  // sequence stays incomplete and becomes one U+FFFD. The id 1000000 adds nothing between them.
  const std::vector<TokenId> ids = {*lead, 1000000, 9707};
  EXPECT_EQ(tokenizer.decode(ids), "\xEF\xBF\xBDHello");
}

// A folder with the real tokenizer.json and whatever else the test puts there.
class TokenizerFolder : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Copies the file, so tests may replace or remove it without touching the original. copy_file
  // throws if the target exists, so call this once per test; each test gets a new fixture and with
  // it a new folder.
  void copyTokenizer() { std::filesystem::copy_file(testing::realTokenizerFile(), dir / "tokenizer.json"); }
};

TEST_F(TokenizerFolder, WithoutAChatTemplateLoadsButCannotApplyOne) {
  copyTokenizer();
  const Tokenizer tokenizer = Tokenizer::load(dir.path());
  EXPECT_FALSE(tokenizer.hasChatTemplate());
  EXPECT_EQ(tokenizer.encode("Hello"), std::vector<TokenId>{9707});
  // The call must throw: FAIL ends the test if it returns, and an exception of another type is not
  // caught here and fails the test as well.
  try {
    tokenizer.applyChatTemplate(nlohmann::ordered_json::array({{{"role", "user"}, {"content", "Hi"}}}));
    FAIL() << "rendered without a template";
  } catch (const TokenizerError& e) {
    EXPECT_EQ(e.kind(), TokenizerError::Kind::missingChatTemplate);
  }
}

// The folder fills up step by step and earlier files stay in place, so each result shows which
// source wins: chat_template.jinja over chat_template.json over the config. Writing the files in
// the reverse order would prove nothing about precedence.
TEST_F(TokenizerFolder, TakesTheTemplateFromChatTemplateJsonOrTheConfig) {
  copyTokenizer();
  testing::writeText(dir / "tokenizer_config.json",
                     R"({"eos_token": "<|im_end|>", "chat_template": "config {{ eos_token }}"})");
  // The message list is empty, yet eos_token still resolves, so its value comes from the config
  // and not from the messages.
  EXPECT_EQ(Tokenizer::load(dir.path()).applyChatTemplate(nlohmann::ordered_json::array()),
            "config <|im_end|>");
  testing::writeText(dir / "chat_template.json", R"({"chat_template": "json {{ messages | length }}"})");
  // The config still holds its own template here. With no messages the length is 0, hence "json
  // 0".
  EXPECT_EQ(Tokenizer::load(dir.path()).applyChatTemplate(nlohmann::ordered_json::array()), "json 0");
  testing::writeText(dir / "chat_template.jinja", "jinja");
  EXPECT_EQ(Tokenizer::load(dir.path()).applyChatTemplate(nlohmann::ordered_json::array()), "jinja");
}

// Each case replaces tokenizer.json and expects a certain error kind: absent, malformed, or well
// formed but of a model type that is not supported.
TEST_F(TokenizerFolder, ReportsMissingAndBrokenFiles) {
  struct Case {
    const char* name;
    const char* tokenizerJson;  // null: no file
    TokenizerError::Kind kind;
  };
  const Case cases[] = {
      {"no file", nullptr, TokenizerError::Kind::missingFile},
      {"cut short", R"({"model": {"type": "BPE", "vocab": {"a": 0, )", TokenizerError::Kind::malformedFile},
      {"not an object", "[1, 2]", TokenizerError::Kind::malformedFile},
      {"far-off id", R"({"model": {"type": "BPE", "vocab": {"a": 2147483647}, "merges": []}})",
       TokenizerError::Kind::malformedFile},
      {"merge of unknown tokens", R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": [["a", "b"]]}})",
       TokenizerError::Kind::malformedFile},
      {"no byte entries",
       R"({"model": {"type": "BPE", "vocab": {"a": 0}, "merges": []}, "pre_tokenizer": {"type": "ByteLevel"}})",
       TokenizerError::Kind::malformedFile},
      {"another model", R"({"model": {"type": "Unigram", "vocab": []}})", TokenizerError::Kind::unsupported},
  };
  for (const Case& c : cases) {
    // Removes what the previous case left, so that a case with a null text really runs without a
    // file. Removing a file that does not exist is no error.
    std::filesystem::remove(dir / "tokenizer.json");
    if (c.tokenizerJson) testing::writeText(dir / "tokenizer.json", c.tokenizerJson);
    try {
      Tokenizer::load(dir.path());
      // ADD_FAILURE records the failure and carries on, so one case that loads does not keep the
      // later ones from running.
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const TokenizerError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace tavimond::vlm
