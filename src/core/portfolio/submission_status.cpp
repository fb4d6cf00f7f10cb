/*
 * Turns free status wording into one of five statuses and converts those statuses to and from
 * their stored text. The wording is lower-cased once and then goes through a series of fragment
 * tests in which the first hit decides, so the order of the tests is part of the result. The
 * stored text has one source, submissionStatusText: the name lookup compares against it and JSON
 * is written from it, so after a change there, text stored in the old form reads back as
 * submitted.
 */
#include "core/portfolio/submission_status.hpp"

#include <initializer_list>
#include <nlohmann/json.hpp>

#include "core/text/text.hpp"

namespace tavimond {
namespace {

bool containsAny(std::string_view text, std::initializer_list<std::string_view> fragments) {
  for (const std::string_view fragment : fragments) {
    if (text.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

// True when one of the stems stands negated: "not live", "no longer available", "unpublished",
// "non-active", "disapproved".
bool containsNegated(std::string_view text, std::initializer_list<std::string_view> stems) {
  static constexpr std::string_view negations[] = {"not ", "no longer ", "non-", "non", "un", "dis"};
  for (const std::string_view stem : stems) {
    // Each occurrence of a stem is tried, since an earlier one may stand plain: in "active until
    // may, now not active" only the second "active" has "not " directly before it.
    for (std::size_t at = text.find(stem); at != std::string_view::npos; at = text.find(stem, at + 1)) {
      const std::string_view before = text.substr(0, at);
      for (const std::string_view negation : negations) {
        if (before.ends_with(negation)) return true;
      }
    }
  }
  return false;
}

}  // namespace

std::string_view submissionStatusText(SubmissionStatus status) {
  switch (status) {
    case SubmissionStatus::submitted: return "submitted";
    case SubmissionStatus::accepted: return "accepted";
    case SubmissionStatus::rejected: return "rejected";
    case SubmissionStatus::pending: return "pending";
    case SubmissionStatus::removed: return "removed";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "submitted";
}

std::optional<SubmissionStatus> submissionStatusNamed(std::string_view text) {
  for (const SubmissionStatus status : kSubmissionStatuses) {
    if (submissionStatusText(status) == text) return status;
  }
  return std::nullopt;
}

SubmissionStatus submissionStatusFrom(std::string_view agencyText) {
  const std::string lower = text::lowercased(agencyText);
  // A negated approval is a refusal; a negated publish, availability or sale is a removal. Without
  // this, "Not approved" and "Unpublished" would read as accepted.
  if (containsNegated(lower, {"approv", "accept"})) return SubmissionStatus::rejected;
  if (containsNegated(lower, {"publish", "available", "live", "active", "online", "on sale", "for sale"})) {
    return SubmissionStatus::removed;
  }
  if (containsAny(lower, {"reject", "declin", "refus", "fail", "denied", "not accepted"})) {
    return SubmissionStatus::rejected;
  }
  // "Inactive" and "deactivated" contain "active", and "in" and "de" are not among the negations,
  // so this list has to be tested before the accepted one.
  if (containsAny(lower, {"remov", "delet", "withdr", "deactiv", "inactive", "archiv"})) {
    return SubmissionStatus::removed;
  }
  // "Awaiting approval" holds both "await" and "approv"; testing pending before accepted keeps it
  // from reading as accepted.
  if (containsAny(lower, {"pending", "review", "queue", "process", "await", "waiting", "qc", "in progress",
                          "moderat"})) {
    return SubmissionStatus::pending;
  }
  if (containsAny(lower, {"live", "approv", "accept", "online", "active", "published", "available", "on sale",
                          "for sale"})) {
    return SubmissionStatus::accepted;
  }
  return SubmissionStatus::submitted;
}

void to_json(nlohmann::json& json, SubmissionStatus status) {
  json = std::string(submissionStatusText(status));
}

void from_json(const nlohmann::json& json, SubmissionStatus& status) {
  status = submissionStatusStored(json.get<std::string>());
}

}  // namespace tavimond
