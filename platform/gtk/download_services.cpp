#include "platform/gtk/download_services.hpp"

#include <glib.h>

#include "platform/gtk/gobject_ptr.hpp"

namespace platform::gtk {

std::expected<std::string, std::string> GtkDownloadServices::download_folder() {
  // The set-up may change while the shell runs (xdg-user-dirs-update).
  g_reload_user_special_dirs_cache();
  const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (configured && *configured) return std::string(configured);
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::unexpected(std::string("the user has no home folder"));
  GCharPtr folder(g_build_filename(home, "Downloads", nullptr));
  return std::string(folder.get());
}

std::expected<void, std::string> GtkDownloadServices::notify(const DownloadNotice& notice,
                                                             const std::string& app_name,
                                                             const Image& icon) {
  return notifier_.notify(notice, app_name, icon);
}

}  // namespace platform::gtk
