#pragma once

// A photo's state at one agency. Stored (in the database and in JSON) as the text of its case name;
// a stored text that is none of the five reads as `submitted`.
//
// submissionStatusFrom turns an agency's own status wording into one of the five: the lower-cased
// text is searched for word fragments. Negated wordings come first ("Not approved" is rejected;
// "Unpublished", "Unavailable", "Not live", "Not for sale" are removed), then the lists in this
// order: rejected, removed, pending, accepted; with no fragment found the status is `submitted`.

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tavimond {

enum class SubmissionStatus { submitted, accepted, rejected, pending, removed };

inline constexpr std::array<SubmissionStatus, 5> kSubmissionStatuses{
    SubmissionStatus::submitted, SubmissionStatus::accepted, SubmissionStatus::rejected,
    SubmissionStatus::pending, SubmissionStatus::removed};

// "submitted", "accepted", "rejected", "pending", "removed".
std::string_view submissionStatusText(SubmissionStatus status);
// The status whose text is exactly `text`, or nothing.
std::optional<SubmissionStatus> submissionStatusNamed(std::string_view text);
// The stored form read back: an unknown text is `submitted`.
inline SubmissionStatus submissionStatusStored(std::string_view text) {
  return submissionStatusNamed(text).value_or(SubmissionStatus::submitted);
}

// An agency's status wording to a status. Never fails.
SubmissionStatus submissionStatusFrom(std::string_view agencyText);

// JSON: the text of the case name; reading an unknown text gives `submitted`, a non-string throws.
void to_json(nlohmann::json& json, SubmissionStatus status);
void from_json(const nlohmann::json& json, SubmissionStatus& status);

}  // namespace tavimond
