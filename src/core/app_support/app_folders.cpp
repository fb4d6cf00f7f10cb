/*
 * Places the program's state folder under the user's XDG data home.
 */
#include "core/app_support/app_folders.hpp"

#include "core/app_support/user_folders.hpp"

namespace tavimond {

std::filesystem::path AppFolders::support() const { return userFolders::dataHome() / applicationId; }

}  // namespace tavimond
