// CSV-like text and sheet rows turned into the JSON data files that copy_linked_file writes.
#include <gtest/gtest.h>

#include "links/rows_json.hpp"

namespace vornix::links {
namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(RowsJson, DelimitersAndFields) {
  const std::pair<const char*, char> delimiters[] = {
      {"a,b;c;d,e\n1;2", ';'},
      {"a,b\tc", '\t'},
      {"a,b,c\td", ','},
      {"plain", ';'},
      {"", ';'},
      {"a\tb\r\n,,,", '\t'},
      // Quoted text names no delimiter, and a quoted line break does not end the first row.
      {"a,\"b;c;d\"", ','},
      {"\"x\ny;z\",w;v,u\n;;;", ','},
      {"\"q\"\"t;u\",\"\"", ','},
      {"ab\"c;d;e\",f", ';'}};
  for (auto [text, want] : delimiters) EXPECT_EQ(detect_delimiter(text), want) << text;

  struct Case {
    std::string text;
    Rows rows;
  };
  const Case cases[] = {
      {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"a,b\r\n1,2\r3", {{"a", "b"}, {"1", "2"}, {"3"}}},
      {"\"x,\ny\",\"he said \"\"hi\"\"\"\nz", {{"x,\ny", "he said \"hi\""}, {"z"}}},
      {"ab\"c\",\"q\"tail,\"open", {{"ab\"c\"", "qtail", "open"}}},
      {"a\n , \n\n,\nb,", {{"a"}, {"b", ""}}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_delimited(c.text, ','), c.rows) << c.text;
}

TEST(RowsJson, PlainNumbersAndTypedColumns) {
  const std::pair<const char*, std::optional<RowValue>> numbers[] = {
      {"0", RowValue(std::int64_t{0})},   {"-12", RowValue(std::int64_t{-12})}, {"10", RowValue(std::int64_t{10})},
      {"0.5", RowValue(0.5)},             {"1.50", RowValue(1.5)},              {"2.", RowValue(2.0)},
      {".5", RowValue(0.5)},              {"99999999999999999999", RowValue(1e20)},
      {"", std::nullopt},                 {"-", std::nullopt},                  {"+1", std::nullopt},
      {"1e3", std::nullopt},              {"1 000", std::nullopt},              {"007", std::nullopt},
      {"00.5", std::nullopt},             {"1.2.3", std::nullopt},              {".", std::nullopt},
      {"1,5", std::nullopt}};
  for (const auto& [text, want] : numbers) EXPECT_EQ(plain_number(text), want) << text;

  auto typed = type_text_columns({{"12", "12", "01234", " x "}, {"7", "7", "01235"}, {" ", "n/a"}});
  ASSERT_EQ(typed.size(), 3u);
  EXPECT_EQ(typed[0], (ValueRow{std::int64_t{12}, std::string("12"), std::string("01234"), std::string(" x ")}));
  EXPECT_EQ(typed[1], (ValueRow{std::int64_t{7}, std::string("7"), std::string("01235")}));
  EXPECT_EQ(typed[2], (ValueRow{std::monostate{}, std::string("n/a")}));
}

TEST(RowsJson, RowsJsonLayout) {
  EXPECT_EQ(json_keys({"id", " name ", "name", "", "name_2", "name"}),
            (std::vector<std::string>{"id", "name", "name_2", "column_4", "name_2_2", "name_3"}));
  EXPECT_EQ(json_keys({"a", "a_3", "a", "a", "a"}), (std::vector<std::string>{"a", "a_3", "a_2", "a_4", "a_5"}));
  // A header of one name repeated (a CSV row of the same value read as the header): each repeat takes
  // the next free suffix.
  const auto repeated = json_keys(std::vector<std::string>(50'000, "1"));
  EXPECT_EQ(repeated[1], "1_2");
  EXPECT_EQ(repeated.back(), "1_50000");
  EXPECT_EQ(rows_to_json({}, {"a"}), "[\n]\n");
  EXPECT_EQ(rows_to_json({{}, {}}, {}), "[\n  {  },\n  {  }\n]\n");
  EXPECT_EQ(rows_to_json({{std::string("Kim"), 90.0, true, std::int64_t{-3}, 1e21},
                          {std::string("이\"\\\t\x01"), 85.5}},
                         {"name", "score", "ok", "n", "big"}),
            "[\n"
            "  { \"name\": \"Kim\", \"score\": 90.0, \"ok\": true, \"n\": -3, \"big\": 1e+21 },\n"
            "  { \"name\": \"이\\\"\\\\\\t\\u0001\", \"score\": 85.5, \"ok\": null, \"n\": null, \"big\": null }\n"
            "]\n");
  // Within a limit: the text when it fits, else none, the keys' repeats alone counted first.
  const std::vector<ValueRow> rows{{std::string("a,b")}, {std::int64_t{7}}};
  const std::string whole = rows_to_json(rows, {"key"});
  for (std::size_t limit : {whole.size(), whole.size() - 1, std::size_t{5}}) {
    EXPECT_EQ(rows_to_json(rows, {"key"}, limit), limit == whole.size() ? std::optional(whole) : std::nullopt);
  }
  // The header row is left to the caller; rows without cells are left out.
  const SheetGrid grid(4, 5,
                       {{0, 0, std::string("h")},
                        {2, 0, ErrorCell{}},
                        {4, 0, std::int64_t{1}},
                        {4, 1, 2.5},
                        {4, 2, false},
                        {4, 3, std::string("t")}});
  EXPECT_EQ(sheet_rows_to_values(grid, 1),
            (std::vector<ValueRow>{{std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}},
                                   {std::int64_t{1}, 2.5, false, std::string("t")}}));
  EXPECT_EQ(count_lines(""), 0u);
  EXPECT_EQ(count_lines("a\r\nb\r\n"), 2u);
  EXPECT_EQ(count_lines("a\n\nb"), 3u);
}

}  // namespace
}  // namespace vornix::links
