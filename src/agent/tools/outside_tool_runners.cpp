// The runners of the tools that reach outside the activity folder.
#include <nlohmann/json.hpp>

#include "agent/conversation/run_guards.hpp"
#include "agent/tools/command_tools.hpp"
#include "agent/tools/dispatcher.hpp"
#include "agent/tools/linked_file_tools.hpp"
#include "agent/tools/tool_arguments.hpp"
#include "agent/tools/tool_runners.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {

ToolOutcome run_fetch_url_call(const ToolInput& in) {
  // An absent url is passed on as an empty string, so the answer to it is left to fetch_url_tool.
  return fetch_url_tool(optional_text_argument(in.args, "url").value_or(""), in.settings);
}

ToolOutcome run_project_outputs_call(const ToolInput& in) {
  auto id = optional_text_argument(in.args, "activity_id");
  // A blank id such as "  " counts as none given. Any other id goes on as written, untrimmed.
  if (id && utf8::trim(*id).empty()) id.reset();
  return project_outputs_tool(id, in.context, in.settings);
}

ToolOutcome run_preview_page_call(const ToolInput& in) {
  return preview_page_tool(optional_text_argument(in.args, "path"), in.context, in.settings);
}

ToolOutcome run_preview_screenshot_call(const ToolInput& in) {
  // Tested before the tool runs, so the student's preview isn't moved and no capture is opened for
  // a picture the model couldn't take.
  if (!in.settings.send_images)
    return {"This model takes no images; use preview_page for the page's text instead.", false, std::nullopt};
  return preview_screenshot_tool(optional_text_argument(in.args, "path"), in.context, in.settings);
}

ToolOutcome run_linked_files_call(const ToolInput& in) {
  // The stop check holds its own copies of the app and run id instead of a reference to `in`, and
  // looks the state up afresh at each call.
  auto reply =
      run_linked_files(in.services.linked_files, in.settings.activity_dir, in.args, in.settings.send_images,
                       [app = in.context.app, run = in.context.run_id] { return agent_run_cancelled(app, run); },
                       in.context.app.log);
  using Form = LinkedFilesReply::Form;
  // A picture counts as success; its note is used twice, as the result's text and beside the image
  // in the attached message.
  if (reply.form == Form::picture)
    return {reply.text, true, preview_attachment_message("[Vornix] " + reply.text, reply.data_url)};
  return {reply.text, reply.form == Form::ok, std::nullopt};
}

}  // namespace vornix::agent::tools
