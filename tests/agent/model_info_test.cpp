/*
 * Checks how the model catalogue's JSON becomes the settings for a request, and how those settings
 * are lowered after the server refuses one. A body goes through catalogue_entry_from_body to an
 * entry and through model_info_from_entry to a ModelInfo, where missing or unusable facts give way
 * to defaults. lower_model_info then changes that ModelInfo in place, and its result says whether
 * anything was lowered, so the order of calls on one object matters in the last test.
 */
#include <gtest/gtest.h>

#include "agent/shared/model_info.hpp"

using namespace vornix::agent;

namespace {

// Wraps facts in a one-model catalogue: "images":false becomes
// {"data":[{"id":"default","root":"openai/gpt","vornix":{"images":false}}],"object":"list"}. Empty
// facts give an empty "vornix" object.
std::string entry_body(const std::string& facts, const std::string& names = R"("id":"default","root":"openai/gpt")") {
  return R"({"data":[{)" + names + R"(,"vornix":{)" + facts + R"(}}],"object":"list"})";
}

}  // namespace

TEST(ModelCatalogue, NamesAndEmptyEntries) {
  struct Case {
    std::string body, name;
  };
  // "root" wins over "id" even when it is an empty string, while a null root falls back to the id.
  // Blanks after the JSON are accepted, but a trailing word spoils the whole body.
  const Case cases[] = {
      {R"({"data":[{"id":"default","root":"anthropic/claude"},{"id":"x","root":"other"}]})", "anthropic/claude"},
      {R"({"data":[{"id":"default","root":""}]})", ""},
      {R"({"data":[{"id":"default","root":null}]})", "default"},
      {R"({"data":[{"id":5}]})", ""},
      {R"({"data":[]})", ""},
      {R"({"data":{}})", ""},
      {R"({"error":"nope"})", ""},
      {"not json", ""},
      {R"({"data":[{"id":"a"}]} trailing)", ""},
      {R"({"data":[{"id":"a"}]}  )", "a"},
      {R"({"data":["text"]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(catalogue_entry_from_body(c.body).model_name, c.name) << c.body;
  EXPECT_EQ(catalogue_entry_from_body("nope"), CatalogueEntry{});
}

TEST(ModelCatalogue, FactsAndModelInfoRules) {
  struct Case {
    std::string facts;
    std::uint64_t max_tokens, context;
    std::string effort;
    bool images;
  };
  // An output limit counts from 2000 up, so 1999 gives the default 24000, and 100000 gives 24000
  // as well. 8000.0 is refused for being a float, not for its size. The context length has no such
  // floor: 1000 is taken, 0 is not. Effort is matched by exact case, and images change only on a
  // real boolean.
  const Case cases[] = {
      {"", 24000, 128000, "medium", true},
      {R"("max_output_tokens":1999)", 24000, 128000, "medium", true},
      {R"("max_output_tokens":2000)", 2000, 128000, "medium", true},
      {R"("max_output_tokens":16384)", 16384, 128000, "medium", true},
      {R"("max_output_tokens":100000)", 24000, 128000, "medium", true},
      {R"("max_output_tokens":0)", 24000, 128000, "medium", true},
      {R"("max_output_tokens":8000.0)", 24000, 128000, "medium", true},
      {R"("max_output_tokens":-8000)", 24000, 128000, "medium", true},
      {R"("context_length":0)", 24000, 128000, "medium", true},
      {R"("context_length":1000)", 24000, 1000, "medium", true},
      {R"("context_length":"2000")", 24000, 128000, "medium", true},
      {R"("reasoning_effort":"High")", 24000, 128000, "medium", true},
      {R"("reasoning_effort":"")", 24000, 128000, "medium", true},
      {R"("reasoning_effort":"minimal")", 24000, 128000, "medium", true},
      {R"("reasoning_effort":"low")", 24000, 128000, "low", true},
      {R"("images":false)", 24000, 128000, "medium", false},
      {R"("images":null)", 24000, 128000, "medium", true},
      {R"("images":"false")", 24000, 128000, "medium", true},
  };
  for (const auto& c : cases) {
    ModelInfo info = model_info_from_entry(catalogue_entry_from_body(entry_body(c.facts)));
    EXPECT_EQ(info.max_tokens, c.max_tokens) << c.facts;
    EXPECT_EQ(info.context_length, c.context) << c.facts;
    EXPECT_EQ(info.effort, c.effort) << c.facts;
    EXPECT_EQ(info.send_images, c.images) << c.facts;
    EXPECT_TRUE(info.send_reasoning && info.send_reasoning_details);
    EXPECT_EQ(info.model_name, "openai/gpt");
  }
  // Facts are read only from an object "vornix".
  auto entry = catalogue_entry_from_body(R"({"data":[{"id":"a","vornix":[1]}]})");
  EXPECT_EQ(entry.model_name, "a");
  EXPECT_FALSE(entry.max_output_tokens);
}

TEST(ModelInfoLowering, RulesInOrder) {
  ModelInfo info;
  // The text would match, but a 500 is not a refusal of the request's fields, so nothing is
  // lowered.
  EXPECT_FALSE(lower_model_info(info, 500, "reasoning_details not allowed"));
  EXPECT_TRUE(lower_model_info(info, 400, "Unknown field REASONING_DETAILS"));
  EXPECT_FALSE(info.send_reasoning_details);
  EXPECT_TRUE(info.send_reasoning);
  // Already off: the same message now switches reasoning off (it contains "reasoning").
  EXPECT_TRUE(lower_model_info(info, 400, "Unknown field reasoning_details"));
  EXPECT_FALSE(info.send_reasoning);
  EXPECT_FALSE(lower_model_info(info, 400, "reasoning unsupported"));

  // The limit is halved down to a floor of 4000: 12000, 6000, then 3000 raised to 4000. At the
  // floor the next refusal returns false, which tells the caller there is nothing left to lower.
  for (std::uint64_t want : {12000u, 6000u, 4000u}) {
    EXPECT_TRUE(lower_model_info(info, 422, "max_tokens too high"));
    EXPECT_EQ(info.max_tokens, want);
  }
  EXPECT_FALSE(lower_model_info(info, 400, "max tokens too high"));
  EXPECT_EQ(info.max_tokens, 4000u);
  EXPECT_TRUE(lower_model_info(info, 404, "No endpoints support image input"));
  EXPECT_FALSE(info.send_images);
  EXPECT_FALSE(lower_model_info(info, 404, "vision"));

  ModelInfo odd;
  // Half of 5000 is 2500, so the floor applies on the first step.
  odd.max_tokens = 5000;
  EXPECT_TRUE(lower_model_info(odd, 400, "output tokens"));
  EXPECT_EQ(odd.max_tokens, 4000u);
}
