/*
 * Rates a header row against one layout, testing exclusions first so that bonus names cannot
 * rescue a misfit.
 */
#include "core/portfolio/reports/import_format.hpp"

namespace tavimond {

int ImportFormat::score(const Headers& headers) const {
  if (headers.has(forbidden)) return 0;
  for (const HeaderNames& group : required) {
    if (!headers.has(group)) return 0;
  }
  // Three groups and two bonus hits give 32.
  int points = 10 * static_cast<int>(required.size());
  for (const std::string& name : bonus) {
    if (headers.has(name)) ++points;
  }
  return points;
}

}  // namespace tavimond
