/*
 * Orders names through one ICU collator that is picked at construction and only read afterwards.
 * The environment's locale name is cut to the part that matters for sorting, makeCollator() builds
 * a collator from it, and sortKey() and operator() both consult that collator. If none could be
 * made, both fall back to the same lower-cased comparison, so sorting by keys and sorting by
 * direct comparison still agree.
 */
#include "core/text/localized_order.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <cstdlib>

#include "core/text/text.hpp"

namespace tavimond::text {

struct LocalizedOrder::Impl {
  std::unique_ptr<icu::Collator> collator;
};

std::string LocalizedOrder::environmentLocale() {
  std::string name;
  for (const char* variable : {"LC_ALL", "LC_COLLATE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // "de_DE.UTF-8@euro": the encoding and the modifier say nothing about the order.
  name = name.substr(0, name.find_first_of(".@"));
  // Tested after the cut, so that "C.UTF-8" also ends up as the root collation.
  if (name == "C" || name == "POSIX") return {};
  return name;
}

LocalizedOrder::LocalizedOrder() : LocalizedOrder(environmentLocale()) {}

namespace {

std::unique_ptr<icu::Collator> makeCollator(std::string_view locale) {
  const icu::Locale icuLocale =
      locale.empty() ? icu::Locale::getRoot() : icu::Locale(std::string(locale).c_str());
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale, status));
  if (U_FAILURE(status) || !collator) {
    // ICU calls return at once when handed a failed status, so it is cleared before the root
    // collation is tried.
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) collator.reset();
  }
  if (collator) {
    // At this strength "a" and "A" compare equal while "e" and "é" still differ; names that differ
    // only in case have no order between them.
    collator->setStrength(icu::Collator::SECONDARY);
    collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  return collator;
}

}  // namespace

LocalizedOrder::LocalizedOrder(std::string_view locale)
    : impl_(std::make_unique<const Impl>(Impl{makeCollator(locale)})) {}

LocalizedOrder::~LocalizedOrder() = default;

std::string LocalizedOrder::sortKey(std::string_view text) const {
  // Without collation data the order falls back to the lower-cased code points.
  if (!impl_->collator) return lowercased(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string key(64, '\0');
  // getSortKey() returns the full length needed, NUL included, even when the buffer is too small:
  // a result of 90 against 64 bytes means growing to 90 and asking again.
  int32_t length = impl_->collator->getSortKey(source, reinterpret_cast<uint8_t*>(key.data()),
                                               static_cast<int32_t>(key.size()));
  if (length > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(length));
    length = impl_->collator->getSortKey(source, reinterpret_cast<uint8_t*>(key.data()), length);
  }
  key.resize(length > 0 ? static_cast<std::size_t>(length) - 1 : 0);  // without the closing NUL
  return key;
}

bool LocalizedOrder::operator()(std::string_view a, std::string_view b) const {
  if (!impl_->collator) return lowercased(a) < lowercased(b);
  UErrorCode status = U_ZERO_ERROR;
  return impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                      icu::StringPiece(b.data(), static_cast<int32_t>(b.size())),
                                      status) == UCOL_LESS;
}

}  // namespace tavimond::text
