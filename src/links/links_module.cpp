#include "links/links_module.hpp"

#include <cstdio>

#include "base/pool.hpp"
#include "links/add_links.hpp"
#include "links/doctext/pdf_text.hpp"
#include "links/link_listing.hpp"
#include "links/link_store.hpp"
#include "platform/folders.hpp"
#include "shell/file_drops.hpp"

namespace vornix::links {

namespace {

using app::AppHandle;
using command::CommandArgs;

Result<std::filesystem::path> activity_dir(const AppHandle& app, const CommandArgs& args) {
  return platform::checked_activity_dir(args.text("dir"), platform::workspace_root(*app.settings));
}

Result<std::vector<std::string>> pick_paths(const std::shared_ptr<shell::FileDialog>& dialog) {
  if (!dialog) return fail("파일 선택 창을 열지 못했어요: no file dialog in this window");
  // The dialog stays open as long as the student likes: wait for it on the blocking pool.
  auto answer = blocking_pool()
                    .submit([dialog] {
                      return dialog->open_files(shell::FileDialogRequest{kPickTitle, true, "main"});
                    })
                    .get();
  if (!answer) return fail("파일 선택 창을 열지 못했어요: " + answer.error());
  if (!*answer) return std::vector<std::string>{};  // cancelled
  return std::move(**answer);
}

class LinksModule : public command::Module {
 public:
  explicit LinksModule(FileDialogFor dialog_for) : dialog_for_(std::move(dialog_for)) {}
  std::string_view name() const override { return "links"; }
  // Files dragged over the page view: the window sends them, the import panel listens.
  std::vector<std::string_view> events() const override { return {shell::kDragDropEvent}; }

  void provide_commands(command::Dispatcher& d) override {
    d.provide("links_list", [](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
      auto dir = activity_dir(app, args);
      if (!dir) return fail(dir.error());
      return list_links(*dir, app.log);
    });
    d.provide("links_remove", [](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
      auto dir = activity_dir(app, args);
      if (!dir) return fail(dir.error());
      const std::string& name = args.text("name");
      auto saved = update_link_store(*dir, [&](Store& store) {
        std::erase_if(store.files, [&](const Link& link) { return link.name == name; });
      }, app.log);
      if (!saved) return fail(saved.error());
      return list_links(*dir, app.log);
    });
    d.provide("links_add", [](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
      auto dir = activity_dir(app, args);
      if (!dir) return fail(dir.error());
      return add_links(*dir, args.text_list("paths"), system_clock(), app.log);
    });
    d.provide("links_pick", [dialog_for = dialog_for_](const AppHandle& app, const CommandArgs& args)
                                -> Result<std::string> {
      auto dir = activity_dir(app, args);
      if (!dir) return fail(dir.error());
      auto paths = pick_paths(dialog_for ? dialog_for(app) : nullptr);
      if (!paths) return fail(paths.error());
      return add_links(*dir, *paths, system_clock(), app.log);
    });
  }

  // The system's poppler reads the PDFs; without its CJK font data (a per-user install on a system
  // that lacks poppler-data), Korean PDFs read in part. Said once at start, where such an install
  // would look: the event log and standard error.
  void on_started(const AppHandle& app) override {
    blocking_pool().post([log = app.log] {
      const auto checked = check_korean_pdf_text();
      if (checked || checked.error() != kNoCjkFontData) return;
      const std::string line =
          "pdf text: Korean/CJK font data is not installed (poppler-data): PDFs whose Korean, "
          "Chinese or Japanese fonts are not embedded read in part or not at all";
      if (log) log(line);
      std::fprintf(stderr, "%s\n", line.c_str());
    });
  }

 private:
  FileDialogFor dialog_for_;
};

}  // namespace

std::shared_ptr<command::Module> links_module(FileDialogFor dialog_for) {
  return std::make_shared<LinksModule>(std::move(dialog_for));
}

}  // namespace vornix::links
