/*
 * Feeds JSON text to decode_frame and checks the event that comes out, or the exact error text
 * with its line and column. A frame holds one event under "data", and the event's fields are
 * optional, so a member that is absent or null leaves its field empty. The two level lists are
 * kept as raw text; given two Levels pointers, the decoder also fills those during the same call,
 * and the result must equal what depth_event_levels makes of the raw text. The remaining tests
 * cover the array forms of frame and event, string escapes, malformed input and the nesting limit.
 */
#include "feed/binance_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace ht::binance_frame_test {
namespace {

// The update ids are read as unsigned and the two times as signed integers. The prices stay
// untouched inside the raw text, so "7.5040" keeps its last zero. An empty list is the text "[]",
// which differs from an absent one.
TEST(BinanceFrames, ARecordedDepthFrameDecodesWithItsLevelsAsRawText) {
  const auto event = decode_frame(
      R"({"stream":"sushiusdt@depth@100ms","data":{"e":"depthUpdate","E":1626992741037,)"
      R"("T":1626992741024,"s":"SUSHIUSDT","U":600859599090,"u":600859600917,)"
      R"("pu":600859598061,"b":[["7.5040","813"],["7.6090","0"]],"a":[]}})");
  ASSERT_TRUE(event.ok()) << event.error();
  EXPECT_EQ(event->e, "depthUpdate");
  EXPECT_EQ(event->E, 1626992741037);
  EXPECT_EQ(event->T, 1626992741024);
  EXPECT_EQ(event->U, 600859599090u);
  EXPECT_EQ(event->u, 600859600917u);
  EXPECT_EQ(event->pu, 600859598061u);
  EXPECT_EQ(event->b, R"([["7.5040","813"],["7.6090","0"]])");
  EXPECT_EQ(event->a, "[]");
  // The members of a trade are absent from a depth update, so these optionals hold nothing.
  EXPECT_FALSE(event->p);
  EXPECT_FALSE(event->m);
  EXPECT_FALSE(event->X);
}

TEST(BinanceFrames, ATradeDecodesFromAnObjectOrAOneElementArray) {
  const std::string trade =
      R"({"e":"trade","E":1,"s":"BTCUSDT","t":5,"p":"100.5","q":"0.25","X":"MARKET",)"
      R"("T":1700000000000,"m":true})";
  // A frame has a single field, so its array form is a list of one element, the event itself,
  // without the "stream" and "data" names. Blanks, tabs and line ends around the tokens are
  // skipped.
  for (const std::string& text : {R"({"stream":"btcusdt@trade","data":)" + trade + "}",
                                  "[" + trade + "]", " \t\r\n[ " + trade + " ]\n"}) {
    SCOPED_TRACE(text);
    const auto event = decode_frame(text);
    ASSERT_TRUE(event.ok()) << event.error();
    EXPECT_EQ(event->e, "trade");
    EXPECT_EQ(event->p, "100.5");
    EXPECT_EQ(event->q, "0.25");
    EXPECT_EQ(event->m, true);
    EXPECT_EQ(event->T, 1700000000000);
    EXPECT_EQ(event->X, "MARKET");
    EXPECT_FALSE(event->u);
  }
}

// The positions stand for e, E, U, u, pu, b, a, p, q, m, T and X. An unused one must be written as
// null: the malformed cases below show that 11 or 13 elements are refused.
TEST(BinanceFrames, AnEventMayBeTheTwelveFieldsInOrder) {
  const auto event = decode_frame(
      R"({"data":["depthUpdate",5,10,12,9,[["1","2"]],null,null,null,false,null,null]})");
  ASSERT_TRUE(event.ok()) << event.error();
  EXPECT_EQ(event->e, "depthUpdate");
  EXPECT_EQ(event->E, 5);
  EXPECT_EQ(event->U, 10u);
  EXPECT_EQ(event->u, 12u);
  EXPECT_EQ(event->pu, 9u);
  EXPECT_EQ(event->b, R"([["1","2"]])");
  EXPECT_FALSE(event->a);
  // Compared with false on purpose: EXPECT_FALSE on the optional would also pass for an empty
  // field and would miss a lost value.
  EXPECT_EQ(event->m, false);
}

TEST(BinanceFrames, LevelListsKeepTheirExactTextWhateverTheirShape) {
  for (const std::string raw : {
           R"([["7.5040","813"],["7.6090","0"]])",
           R"([ [ "1" , "2" ] , [ ] ])",
           "[\n[\"1\",\t\"2\"]\r\n]",
           R"([])",
           R"([[1,2]])",
           R"([["\u0031","2"]])",
           R"([["é","2"]])",
           R"("7.6110")",
           R"({"x":[["1"]]})",
           R"(true)",
       }) {
    // The blanks around a member's value are not part of it.
    const std::string text = R"({"data":{"b": )" + raw + R"( ,"a":)" + raw + "\n}}";
    const auto event = decode_frame(text);
    ASSERT_TRUE(event.ok()) << raw << ": " << event.error();
    EXPECT_EQ(event->b, raw);
    EXPECT_EQ(event->a, raw);
  }
  // Keeping raw text does not skip the syntax check: a trailing or missing comma, an unclosed or
  // extra bracket and a control character inside a string each fail the whole frame.
  for (const std::string raw : {R"([["1","2"],])", R"([["1" "2"]])", R"([["1","2"])",
                                "[[\"1\x01\",\"2\"]]", R"([["1","2"]]])"}) {
    EXPECT_FALSE(decode_frame(R"({"data":{"b":)" + raw + "}}").ok()) << raw;
  }
}

// A feed reads a frame's levels in the same walk as the frame; whatever the list's shape, they
// are the levels its raw text gives.
TEST(BinanceFrames, LevelsReadWithTheFrameAreThoseOfTheirRawText) {
  // The vectors start with a level that no input contains and are reused through the loop, so a
  // decoder that appended instead of replacing would fail the comparison.
  Levels bids{{9, 9}};
  Levels asks{{9, 9}};
  for (const std::string raw : {
           R"([["7.5040","813"],["7.6090","0"]])",
           R"([ [ "1" , "2" ] , [ ] ,["3"], ["4","x"], ["5","6","note"]])",
           R"([["1","2","é"],["3","4"]])",
           R"([["\u0031","2"]])",
           R"([["1e400","2"],["-0.5","1.5e-3"]])",
           R"([[1,2]])",
           R"("7.6110")",
           R"([])",
       }) {
    const std::string text = R"({"data":{"e":"depthUpdate","b": )" + raw + R"(,"a":)" + raw + "}}";
    const auto event = decode_frame(text, &bids, &asks);
    ASSERT_TRUE(event.ok()) << raw << ": " << event.error();
    // The expected levels come from the separate parser run on the same text, so this holds the
    // two readers to one result, odd entries such as [], ["3"] and ["4","x"] included.
    EXPECT_EQ(bids, depth_event_levels(raw)) << raw;
    EXPECT_EQ(asks, depth_event_levels(raw)) << raw;
  }
  // A trade has none: what a depth frame left is cleared.
  ASSERT_TRUE(decode_frame(R"({"data":{"e":"trade","p":"1","q":"2"}})", &bids, &asks).ok());
  EXPECT_TRUE(bids.empty());
  EXPECT_TRUE(asks.empty());
}

TEST(BinanceFrames, NullAndUnknownMembersLeaveFieldsEmpty) {
  // A null list leaves the field empty and is not kept as the text "null". The nested "s" and the
  // outer "x" are unknown names and are passed over whatever they hold. Names are case-sensitive,
  // so "B" does not fill b.
  const auto event = decode_frame(
      R"({"data":{"e":null,"u":null,"b":null,"s":{"deep":[1,2,{"x":null}]},"B":"31.2"},"x":1})");
  ASSERT_TRUE(event.ok()) << event.error();
  EXPECT_FALSE(event->e);
  EXPECT_FALSE(event->u);
  EXPECT_FALSE(event->b);
}

TEST(BinanceFrames, StringsAreUnescaped) {
  const auto event = decode_frame(R"({"data":{"X":"A\"\\\/\n\u00dc\ud83d\ude00","e":"é"}})");
  ASSERT_TRUE(event.ok()) << event.error();
  EXPECT_EQ(event->X, "A\"\\/\n\xC3\x9C\xF0\x9F\x98\x80");
  EXPECT_EQ(event->e, "\xC3\xA9");
}

// The messages are compared in full, so a change to their wording or to how a position is counted
// shows up here.
TEST(BinanceFrames, MalformedFramesFailWithTheProblemAndItsPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns start at 1. A wrong type points to the first character of the value: in
  // {"data":{"U":"5"}} that is the quote at column 14. A duplicate points to the second key, a
  // missing field or a wrong length to just after the closing bracket, and an unexpected end to
  // one past the last character. After a line break the column starts again, as the last case
  // shows. Unknown members such as "x" are checked for valid strings too.
  const Case cases[] = {
      {R"({"result":null,"id":1})", "missing field `data` at line 1 column 23"},
      {R"({"data":{"U":"5"}})", "invalid type: string \"5\", expected u64 at line 1 column 14"},
      {R"({"data":{"u":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 14"},
      {R"({"data":{"u":1e3}})",
       "invalid type: floating point `1e3`, expected u64 at line 1 column 14"},
      {R"({"data":{"u":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 14"},
      {R"({"data":{"u":18446744073709551616}})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 14"},
      {R"({"data":{"E":9223372036854775808}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 14"},
      {R"({"data":{"T":true}})", "invalid type: boolean `true`, expected i64 at line 1 column 14"},
      {R"({"data":{"m":"true"}})",
       "invalid type: string \"true\", expected a boolean at line 1 column 14"},
      {R"({"data":{"p":100.5}})",
       "invalid type: floating point `100.5`, expected a string at line 1 column 14"},
      {R"({"data":{"e":["trade"]}})",
       "invalid type: sequence, expected a string at line 1 column 14"},
      {R"({"data":{"X":{}}})", "invalid type: map, expected a string at line 1 column 14"},
      {R"({"data":{"u":1,"u":2}})", "duplicate field `u` at line 1 column 16"},
      {R"({"data":{},"data":{}})", "duplicate field `data` at line 1 column 12"},
      {R"({"data":null})", "invalid type: null, expected struct RawEvent at line 1 column 9"},
      {R"({"data":"x"})",
       "invalid type: string \"x\", expected struct RawEvent at line 1 column 9"},
      {R"("text")", "invalid type: string \"text\", expected struct RawFrame at line 1 column 1"},
      {"[]", "invalid length 0, expected an array of 1 element at line 1 column 3"},
      {"[{},{}]", "invalid length 2, expected an array of 1 element at line 1 column 8"},
      {R"({"data":[1,2]})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"data":["e",1,2,3,4,5,6,"p","q",true,7]})",
       "invalid length 11, expected an array of 12 elements at line 1 column 41"},
      {R"({"data":["e",1,2,3,4,5,6,"p","q",true,7,"X",0]})",
       "invalid length 13, expected an array of 12 elements at line 1 column 47"},
      {R"({"data":{}} x)", "trailing characters at line 1 column 13"},
      {R"({"data":{}}{})", "trailing characters at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 1"},
      {R"({"data":{"e":"trade")", "EOF while parsing an object at line 1 column 21"},
      {R"({"data":{"e":"tra)", "EOF while parsing a string at line 1 column 18"},
      {R"({"data":{"b":[1,]}})", "expected value at line 1 column 17"},
      {R"({"data":{"b":[01]}})", "expected `,` or `]` at line 1 column 16"},
      {R"({"data":{"b":-}})", "invalid number at line 1 column 15"},
      {R"({"data":{"b":1.}})", "invalid number at line 1 column 16"},
      {R"({"data":{"b":nul}})", "expected ident at line 1 column 14"},
      {R"({"data":{"b":'x'}})", "expected value at line 1 column 14"},
      {R"({"data":{e:1}})", "key must be a string at line 1 column 10"},
      {R"({"data" {}})", "expected `:` at line 1 column 9"},
      {R"({"data":{"x":"\q"}})", "invalid escape at line 1 column 16"},
      {R"({"data":{"x":"\ud800"}})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"data":{"x":"\udc00"}})", "lone trailing surrogate in hex escape at line 1 column 21"},
      {"{\"data\":{\"x\":\"a\tb\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 16"},
      {"{\"data\":{\"x\":\"\xC3\"}}", "invalid UTF-8 in string at line 1 column 15"},
      {"{\"data\":{\"x\":\"\xED\xA0\x80\"}}", "invalid UTF-8 in string at line 1 column 15"},
      {"{\n  \"data\": {\n    \"u\": \"1\"\n  }\n}",
       "invalid type: string \"1\", expected u64 at line 3 column 10"},
  };
  for (const Case& c : cases) {
    const auto event = decode_frame(c.text);
    ASSERT_FALSE(event.ok()) << c.text;
    EXPECT_EQ(event.error(), c.error) << c.text;
  }
}

TEST(BinanceFrames, DeepNestingIsRefusedNotFollowed) {
  // The brackets sit under an unknown member, so the limit has to hold while a value is being
  // skipped as well. Following 100000 levels by recursion could exhaust the stack.
  const std::string deep =
      "{\"data\":{\"s\":" + std::string(100000, '[') + std::string(100000, ']') + "}}";
  const auto event = decode_frame(deep);
  ASSERT_FALSE(event.ok());
  // Searching backwards from position 0 tests for a prefix, so the position that follows in the
  // message is left open.
  EXPECT_EQ(event.error().rfind("recursion limit exceeded", 0), 0u) << event.error();

  // A hundred lists inside the two objects must still pass, which keeps the limit from being set
  // so low that it refuses moderately nested input.
  const std::string fine =
      "{\"data\":{\"s\":" + std::string(100, '[') + std::string(100, ']') + "}}";
  EXPECT_TRUE(decode_frame(fine).ok());
}

}  // namespace
}  // namespace ht::binance_frame_test
