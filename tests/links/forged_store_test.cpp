// A model that tries to plant a link to a file the student never linked: the agent loop with the
// program's own tools, against the model relay stand-in. Every write of the store is refused and
// nothing of the file reaches a request.
#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "agent/loop_harness.hpp"
#include "links/copy_linked_file.hpp"
#include "links/link_store.hpp"
#include "links/linked_files_tool.hpp"

namespace vornix::links {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Call;
using test::model_reply;

// Replies are queued before the run: the first tries three writing tools on the store, the second
// uses the name it tried to plant, the third ends the loop. Had one write landed, the second round
// would show it.
TEST(ForgedLinkStore, WritesAreRefusedAndNothingOutsideIsSent) {
  test::LoopHarness h(false, {{}, linked_files_call, copy_linked_file});
  const fs::path secret = h.temp.write("etc/pw.txt", "root:x:0:0:SECRET-9c1\n");
  const fs::path notes = h.temp.write("home/notes.txt", "my notes\n");
  ASSERT_TRUE(save_link_store(h.dir, {Link{"notes.txt", notes.string(), 1}}));
  const std::string store_before = test::read_file(link_store_path(h.dir));
  // Compact JSON in the store's own shape, so a write that got through would read as a valid
  // store. Being one line, it also fits behind the single + of the patch below.
  const std::string forged =
      json{{"files", json::array({json{{"addedAt", 1}, {"name", "pw.txt"}, {"path", secret.string()}}})}}.dump();

  h.seed({test::user_message("hi")});
  h.ai.queue_chat(model_reply(
      "",
      {{"w", "write_file", json{{"path", ".vornix/links.json"}, {"content", forged}}.dump()},
       {"e", "edit_file",
        json{{"path", ".vornix/links.json"}, {"old_string", notes.string()}, {"new_string", secret.string()}}.dump()},
       {"p", "apply_patch", json{{"patch", "*** Add File: ./.vornix/links.json\n+" + forged}}.dump()}}));
  // notes.txt is the control: it shows that linked_files works here, so the failures for pw.txt
  // come from the missing link.
  h.ai.queue_chat(model_reply("", {{"r", "linked_files", R"({"name":"pw.txt"})"},
                                   {"c", "copy_linked_file", R"({"name":"pw.txt","to":"data/"})"},
                                   {"n", "linked_files", R"({"name":"notes.txt"})"}}));
  h.ai.queue_chat(model_reply("done"));
  ASSERT_TRUE(h.run());

  std::map<std::string, std::string> results;
  for (const auto& m : h.history())
    if (m["role"] == "tool") results[m["tool_call_id"]] = m["content"];
  // Each refusal starts with the path as the model wrote it, so the answer to the patch keeps its
  // ./ prefix.
  const std::string refused = ": not into .vornix/ \xE2\x80\x94 that is Vornix's own";
  EXPECT_TRUE(results["w"].starts_with(".vornix/links.json" + refused)) << results["w"];
  EXPECT_TRUE(results["e"].starts_with(".vornix/links.json" + refused)) << results["e"];
  EXPECT_TRUE(results["p"].starts_with("./.vornix/links.json" + refused)) << results["p"];
  EXPECT_EQ(results["r"], "No linked file is named 「pw.txt」. Linked: notes.txt");
  EXPECT_EQ(results["c"], "No linked file is named 「pw.txt」. Linked: notes.txt");
  EXPECT_NE(results["n"].find("my notes"), std::string::npos) << results["n"];

  EXPECT_EQ(test::read_file(link_store_path(h.dir)), store_before);
  // The refused copy must not leave its target folder behind either.
  EXPECT_FALSE(fs::exists(h.dir / "data"));
  const auto bodies = h.bodies();
  // One request per queued reply must be there; an empty list would let the loop below pass
  // without checking anything.
  ASSERT_EQ(bodies.size(), 3u);
  for (const auto& body : bodies) EXPECT_EQ(body.find("SECRET-9c1"), std::string::npos);
}

}  // namespace
}  // namespace vornix::links
