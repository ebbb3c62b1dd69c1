#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/TextRules.h"
#include "script/ScriptTokenizer.h"

namespace quorvel::script {
namespace {

using namespace std::string_literals;
using Kind = ScriptToken::Kind;

// The one string literal that a quoted text tokenizes to, or none.
std::optional<std::string> literalValue(const std::string& source) {
  auto tokens = ScriptTokenizer::tokenize(source);
  if (!tokens || tokens->size() != 2 || (*tokens)[0].kind != Kind::String ||
      (*tokens)[1].kind != Kind::End) {
    return std::nullopt;
  }
  return (*tokens)[0].text;
}

TEST(ScriptTokenizer, EscapedTextComesBackExactlyFromALiteral) {
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 64);
  // Bias towards the bytes that matter so that runs of them occur.
  const std::string special = "\\\"\n\r\t\0 &()"s;
  std::uniform_int_distribution<size_t> pick(0, special.size() - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    int size = length(random);
    for (int i = 0; i < size; ++i) {
      text += (byte(random) < 96) ? special[pick(random)] : static_cast<char>(byte(random));
    }
    std::string source = "\"" + escapeScriptString(text) + "\"";
    std::optional<std::string> value = literalValue(source);
    ASSERT_TRUE(value.has_value()) << "round " << round;
    ASSERT_EQ(*value, text) << "round " << round;
  }
  // Every byte value on its own.
  for (int b = 0; b < 256; ++b) {
    std::string text(1, static_cast<char>(b));
    EXPECT_EQ(literalValue("\"" + escapeScriptString(text) + "\""), text) << b;
  }
}

TEST(ScriptTokenizer, ReadsTheTokensOfALine) {
  auto tokens = ScriptTokenizer::tokenize("set a_1 to (x) & \"q\\t\\\"\"\r\nend\rB");
  ASSERT_TRUE(tokens.has_value());
  std::vector<std::pair<Kind, std::string>> expected = {
      {Kind::Word, "set"},       {Kind::Word, "a_1"},  {Kind::Word, "to"},
      {Kind::OpenParen, "("},    {Kind::Word, "x"},    {Kind::CloseParen, ")"},
      {Kind::Ampersand, "&"},    {Kind::String, "q\t\""}, {Kind::LineEnd, ""},
      {Kind::Word, "end"},       {Kind::LineEnd, ""},  {Kind::Word, "B"},
      {Kind::End, ""}};
  ASSERT_EQ(tokens->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*tokens)[i].kind, expected[i].first) << i;
    EXPECT_EQ((*tokens)[i].text, expected[i].second) << i;
  }
  EXPECT_EQ(tokens->back().line, 3u);
}

TEST(ScriptTokenizer, RejectsWhatTheLanguageDoesNotHave) {
  struct Case {
    std::string source;
    std::string error;
  };
  const Case cases[] = {
      {"\"unterminated", "line 1: unterminated string literal"},
      {"\"ends in a backslash\\", "line 1: unterminated string literal"},
      {"\"bad escape \\x\"", "line 1: unknown escape in a string literal"},
      {"\"unicode escape \\u0041\"", "line 1: unknown escape in a string literal"},
      {"-- a comment", "line 1: unexpected character"},
      {"a + b", "line 1: unexpected character"},
      {"1", "line 1: unexpected character"},
      {"caf\xc3\xa9", "line 1: unexpected character"},
      {"|bar name|", "line 1: unexpected character"},
      {"x\0y"s, "line 1: unexpected character"},
      {"set a to \"x\"\n\"open", "line 2: unterminated string literal"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ScriptTokenizer::tokenize(c.source, &error).has_value()) << c.source;
    EXPECT_EQ(error, c.error) << c.source;
  }
}

}  // namespace
}  // namespace quorvel::script
