// Downloads of either view: a free destination in the user's download folder, which the
// program's handler may change, and the outcome when WebKit is done.
#include <sys/stat.h>

#include <string>

#include "shell/gtk/gtk_shell_impl.hpp"

namespace vornix::shell::gtk {
namespace {

// A file URI (as WebKit reports destinations) or a plain path, as a path.
std::string path_from_destination(const char* dest) {
  if (!dest) return {};
  if (starts_with(dest, "file:")) {
    if (char* p = g_filename_from_uri(dest, nullptr, nullptr)) {
      std::string out = p;
      g_free(p);
      return out;
    }
  }
  return dest;
}

// "name (1).ext" etc. so that a download does not fail on an existing file.
std::string unused_path(const std::string& dir, std::string name) {
  if (name.empty()) name = "download";
  std::string path = dir + "/" + name;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path;
  auto dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  for (int i = 1; i < 10000; ++i) {
    path = dir + "/" + stem + " (" + std::to_string(i) + ")" + ext;
    if (stat(path.c_str(), &st) != 0) return path;
  }
  return path;
}

}  // namespace

void GtkShell::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  // The home view then reports "finished" for the page it still shows; that load did not happen.
  if (s->home_ && webkit_download_get_web_view(download) == s->home_) s->home_became_download_ = true;
  g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkShell::on_decide_destination), self);
  g_signal_connect(download, "failed", G_CALLBACK(&GtkShell::on_download_failed), self);
  g_signal_connect(download, "finished", G_CALLBACK(&GtkShell::on_download_finished), self);
}

gboolean GtkShell::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::string folder = dir ? dir : g_get_home_dir();
  g_mkdir_with_parents(folder.c_str(), 0755);
  char* base = g_path_get_basename(suggested && *suggested ? suggested : "download");
  std::string name = base;
  g_free(base);
  if (name == "." || name == ".." || name == "/") name = "download";
  DownloadRequest req{str_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download))),
                      unused_path(folder, name)};
  if (s->download_handlers_.on_requested) s->download_handlers_.on_requested(req);
  char* uri = g_filename_to_uri(req.destination.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri ? uri : req.destination.c_str());
  g_free(uri);
  return TRUE;
}

void GtkShell::on_download_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), "vornix-failed", GINT_TO_POINTER(1));
}

void GtkShell::on_download_finished(WebKitDownload* download, gpointer self) {
  auto* s = static_cast<GtkShell*>(self);
  DownloadFinish fin;
  fin.url = str_or_empty(webkit_uri_request_get_uri(webkit_download_get_request(download)));
  if (const char* dest = webkit_download_get_destination(download)) fin.destination = path_from_destination(dest);
  fin.success = g_object_get_data(G_OBJECT(download), "vornix-failed") == nullptr;
  if (s->download_handlers_.on_finished) s->download_handlers_.on_finished(fin);
}

}  // namespace vornix::shell::gtk
