/*
 * Turns the relay's failures into a message, a wait and a verdict. An error body gives the text,
 * the reply headers give the delay, and status and message together decide whether the request was
 * too long and whether another attempt makes sense. The verdict comes from searching the message
 * for words, so text that read_ai_error takes from the provider can change it.
 */
#include "agent/engine/ai_error.hpp"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "agent/shared/json_text.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

std::string read_ai_error(std::string_view body) {
  auto fallback = [&] { return std::string(utf8::first_chars(body, 300)); };
  auto parsed = parse_json(body);
  if (!parsed) return fallback();
  const auto* error = member(*parsed, "error");
  const std::string* outer = error ? text_member(*error, "message") : nullptr;
  if (!outer) return fallback();
  const auto* metadata = member(*error, "metadata");
  const std::string* raw = metadata ? text_member(*metadata, "raw") : nullptr;
  if (!raw) return *outer;

  std::string_view inner = *raw;
  // The raw member may hold JSON in a string or plain text. An inner error.message wins over a
  // top-level message; with neither, the raw text itself is used.
  auto raw_json = parse_json(*raw);
  if (raw_json && raw_json->is_object()) {
    const auto* inner_error = member(*raw_json, "error");
    if (const std::string* m =
            inner_error && inner_error->is_object() ? text_member(*inner_error, "message") : nullptr) {
      inner = *m;
    } else if (const std::string* m2 = text_member(*raw_json, "message")) {
      inner = *m2;
    }
  }
  inner = utf8::trim(inner);
  // An inner text equal to the outer one would only repeat it. Otherwise "Failed" and "Busy" give
  // "Failed: Busy".
  if (inner.empty() || inner == *outer) return *outer;
  return *outer + ": " + std::string(utf8::first_chars(inner, 300));
}

std::optional<double> parse_decimal_number(std::string_view text) {
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  bool negative = !text.empty() && text[0] == '-';
  if (ascii_iequals(rest, "inf") || ascii_iequals(rest, "infinity")) return negative ? -HUGE_VAL : HUGE_VAL;
  if (ascii_iequals(rest, "nan")) return negative ? -NAN : NAN;

  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++int_digits;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++frac_digits;
  }
  // "5." and ".5" pass; "." and a lone sign do not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  // strtod alone would read 12 from "12ab" and accept hexadecimal, so leftover characters are
  // refused here.
  if (i != rest.size()) return std::nullopt;
  // The grammar is checked above; strtod in the "C" locale does the rounding (a GTK program may
  // have switched the process locale to one with a decimal comma).
  static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

namespace {

bool visible_ascii_or_tab(std::string_view v) {
  for (unsigned char c : v) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  return true;
}

RetryDelay saturating_delay(long double nanos) {
  // The negated test also catches NaN. It must run before the cast, because converting an
  // out-of-range floating value to an integer is undefined.
  if (!(nanos < static_cast<long double>(RetryDelay::max().count()))) return RetryDelay::max();
  return RetryDelay(static_cast<RetryDelay::rep>(nanos));
}

}  // namespace

std::optional<RetryDelay> retry_after_delay(const net::HttpHeaders& headers) {
  // An unreadable or negative value here does not end the search: retry-after is tried next.
  if (auto ms = net::find_header(headers, "retry-after-ms"); ms && visible_ascii_or_tab(*ms)) {
    auto n = parse_decimal_number(utf8::trim(*ms));
    if (n && *n >= 0) {
      // Whole milliseconds (the fraction cut off), beyond 64 bits held as 2^64 - 1 of them.
      long double whole = std::floor(static_cast<long double>(*n));
      if (whole > 18446744073709551615.0L) whole = 18446744073709551615.0L;
      return saturating_delay(whole * 1e6L);
    }
  }
  if (auto secs = net::find_header(headers, "retry-after")) {
    if (!visible_ascii_or_tab(*secs)) return std::nullopt;
    auto n = parse_decimal_number(utf8::trim(*secs));
    // Written as a negation so that NaN is refused too. An HTTP date fails the number grammar and
    // gives no delay.
    if (!n || !(*n >= 0)) return std::nullopt;
    // "1.5" becomes 1,500,000,000 ns.
    return saturating_delay(std::floor(static_cast<long double>(*n) * 1e9L));
  }
  return std::nullopt;
}

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool is_context_length_error(std::uint16_t status, std::string_view message) {
  // The words below are broad, so the status goes first: a 429 that mentions tokens is not taken
  // for an overlong request.
  if (status != 400 && status != 413 && status != 422) return false;
  return contains_any(utf8::lower_for_ascii_match(message),
                      {"context", "token", "too long", "too large", "length", "maximum"});
}

bool classify_ai_error(std::uint16_t status, std::string_view message) {
  std::string m = utf8::lower_for_ascii_match(message);
  // Checked before the status, so a 429 about a used-up quota is not retried.
  if (contains_any(m, {"quota", "credit", "insufficient", "billing", "payment"})) return false;
  // Without this test, a 400 saying "context too long, try again" would match the words at the end
  // and be retried.
  if (is_context_length_error(status, message)) return false;
  if (status == 408 || status == 409 || status == 425 || status == 429) return true;
  if (status == 0 || (status >= 500 && status <= 599)) return true;
  return contains_any(m, {"overloaded", "try again", "temporarily", "rate limit", "rate-limit", "timed out", "timeout",
                          "unavailable", "at capacity"});
}

}  // namespace vornix::agent
