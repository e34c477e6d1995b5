/*
 * Shows the GTK file chooser on the main loop while another thread waits for the outcome. The
 * calling thread puts the request and a promise into a heap Job and queues an idle callback that
 * builds the dialog; the response handler later turns the user's choice into the answer. The Job
 * travels as a raw pointer, and the callback that settles the promise also deletes it.
 */
#include <gtk/gtk.h>

#include <future>

#include "shell/file_dialog.hpp"

namespace vornix::shell {

namespace {

using Answer = Result<std::optional<std::vector<std::string>>>;

struct Job {
  FileDialogRequest request;
  std::promise<Answer> answer;
};

// Compares widget names; when several toplevels share one, the last in the list wins. Only the
// list is freed, since it holds no references to the windows.
GtkWindow* window_named(const std::string& name) {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next)
    if (name == gtk_widget_get_name(GTK_WIDGET(it->data))) found = GTK_WINDOW(it->data);
  g_list_free(toplevels);
  return found;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (response != GTK_RESPONSE_ACCEPT) {
    job->answer.set_value(std::optional<std::vector<std::string>>());
  } else {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      // Entries without a local path (remote locations) are left out.
      if (char* path = g_file_get_path(G_FILE(it->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    job->answer.set_value(std::optional<std::vector<std::string>>(std::move(paths)));
  }
  // Drops the reference that show_dialog got on creation and left in place to keep the dialog
  // alive while it was open.
  g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (!gdk_display_get_default()) {
    job->answer.set_value(fail("no display"));
    delete job;
    return G_SOURCE_REMOVE;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      job->request.title.c_str(), window_named(job->request.parent), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), job->request.multiple);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

class GtkFileDialog : public FileDialog {
 public:
  Answer open_files(const FileDialogRequest& request) override {
    // The main loop's thread would block here waiting for callbacks that only it can run, so it
    // gets an error at once.
    if (g_main_context_is_owner(g_main_context_default()))
      return fail("the file dialog cannot be awaited on the main thread");
    auto* job = new Job{request, {}};
    // Taken before the Job is queued: from then on the main thread may answer and delete it at any
    // moment.
    auto answer = job->answer.get_future();
    // Built and shown on the main loop; this thread only waits for the answer.
    g_idle_add_full(G_PRIORITY_DEFAULT, show_dialog, job, nullptr);
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::optional<std::vector<std::string>>();  // the dialog went away without an answer
    }
  }
};

}  // namespace

std::shared_ptr<FileDialog> gtk_file_dialog() { return std::make_shared<GtkFileDialog>(); }

}  // namespace vornix::shell
