/*
 * Checks the chat template engine against stored or hand-written results, against a reference
 * engine run through testing::runOracle, and against faulty or oversized templates. The oracle
 * tests gather their requests in one JSON object, run the oracle once and match answers to
 * requests by index, so both lists must keep the same order. The fault tests build and render a
 * template inside one try block, since a fault may surface in either step, and look for part of
 * the message in the TemplateError. The last test holds results close to the limits to exact
 * values.
 */
#include "vlm/chat_template/chat_template.hpp"

#include <gtest/gtest.h>

#include "core/fs/atomic_file.hpp"
#include "fixtures/real_tokenizer.hpp"
#include "oracle/oracle.hpp"
#include "support/temp_dir.hpp"
#include "vlm/chat_template/template_error.hpp"
#include "vlm/tokenizer/tokenizer.hpp"

namespace tavimond::vlm {
namespace {

using ojson = nlohmann::ordered_json;

// ojson::array names the list outright, because nlohmann's braced form turns a list of pairs that
// start with a string into an object.
ojson imageThen(const std::string& text) {
  return ojson::array({{{"type", "image"}}, {{"type", "text"}, {"text", text}}});
}

TEST(ChatTemplate, RendersTheCaptionTurnAsTheModelExpects) {
  const std::string prompt = testing::realTokenizer().applyChatTemplate(
      ojson::array({{{"role", "user"}, {"content", imageThen("Describe this image.")}}}));
  EXPECT_EQ(prompt, fs::readFile(testing::testDataDir() / "tiny-model/run-img64/text/prompt.txt"));
}

TEST(ChatTemplate, RendersTheModelTemplateLikeTheReference) {
  // The description holds quotes, letters beyond ASCII and, once parsed, a real tab, so a
  // difference in JSON escaping shows where the template prints the tool.
  const ojson tool = ojson::parse(R"({"type": "function", "function": {"name": "lookup_place",
      "description": "Finds a place: \"quoted\", ünïcode, tab\there",
      "parameters": {"type": "object", "properties": {"lat": {"type": "number"}}, "required": ["lat"]}}})");
  struct Shape {
    const char* name;
    ojson messages;
    ojson options;  // add_generation_prompt, tools, add_vision_id
  };
  // The shapes vary what a template can branch on: content as plain text or as a list of parts, a
  // part without a type, tool calls with and without the "function" wrapper, arguments as an
  // object or as ready JSON text, and two tool answers in a row.
  const std::vector<Shape> shapes = {
      {"caption turn",
       ojson::array({{{"role", "user"}, {"content", imageThen(testing::captionPrompt())}}}),
       {{"add_generation_prompt", true}}},
      {"system and user",
       ojson::array({{{"role", "system"}, {"content", "You describe photos."}},
                     {{"role", "user"}, {"content", imageThen("What is this?")}}}),
       {{"add_generation_prompt", true}}},
      {"multi-turn without generation prompt",
       ojson::array(
           {{{"role", "system"}, {"content", ojson::array({{{"type", "text"}, {"text", "Be brief."}}})}},
            {{"role", "user"}, {"content", "Hello"}},
            {{"role", "assistant"}, {"content", "Hi. Send a photo."}},
            {{"role", "user"},
             {"content", ojson::array({{{"type", "image"}},
                                       {{"image_url", "x"}},
                                       {{"type", "video"}},
                                       {{"type", "text"}, {"text", "Both?"}}})}}}),
       {{"add_generation_prompt", false}}},
      {"numbered pictures",
       ojson::array({{{"role", "user"},
                      {"content", ojson::array({{{"type", "image"}},
                                                {{"type", "image"}},
                                                {{"type", "video"}},
                                                {{"type", "text"}, {"text", "Compare."}}})}}}),
       {{"add_generation_prompt", true}, {"add_vision_id", true}}},
      {"tools, calls and responses",
       ojson::array(
           {{{"role", "system"}, {"content", "Use tools."}},
            {{"role", "user"}, {"content", "Where is 47.37?"}},
            {{"role", "assistant"},
             {"content", ""},
             {"tool_calls",
              ojson::array(
                  {{{"function", {{"name", "lookup_place"}, {"arguments", {{"lat", 47.37}, {"note", "ä"}}}}}},
                   {{"name", "lookup_place"}, {"arguments", "{\"lat\": 1}"}}})}},
            {{"role", "tool"}, {"content", "Zürich"}},
            {{"role", "tool"},
             {"content", ojson::array({{{"type", "image"}}, {{"type", "text"}, {"text", "map"}}})}},
            {{"role", "assistant"},
             {"content", "It is Zürich."},
             {"tool_calls", ojson::array({{{"name", "done"}, {"arguments", ojson::object()}}})}}}),
       {{"add_generation_prompt", true}, {"tools", ojson::array({tool})}}},
  };

  ojson request;
  std::vector<std::string> ours;
  // The oracle gets this text while our side uses the template inside realTokenizer(), so the
  // comparison holds only while both are the same template.
  const std::string source = fs::readFile(testing::goldenTokenizerFolder() / "chat_template.jinja");
  for (const Shape& shape : shapes) {
    ChatTemplateOptions options;
    // Our side takes the choices as ChatTemplateOptions, the oracle as plain template variables; a
    // new option in a shape must be passed on here too, or only the oracle sees it.
    options.addGenerationPrompt = shape.options.value("add_generation_prompt", true);
    if (shape.options.contains("tools")) options.tools = shape.options["tools"];
    if (shape.options.contains("add_vision_id"))
      options.extra = {{"add_vision_id", shape.options["add_vision_id"]}};
    ours.push_back(testing::realTokenizer().applyChatTemplate(shape.messages, options));

    ojson variables = shape.options;
    variables["messages"] = shape.messages;
    request["render"].push_back({{"template", source}, {"variables", variables}});
  }
  const ojson answer = testing::runOracle(request);
  ASSERT_FALSE(answer.is_null());
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    // Must come before the lookup below: `answer` is const, and nlohmann's operator[] on a const
    // object has undefined behaviour for a missing key.
    ASSERT_TRUE(answer["render"][i].contains("text")) << shapes[i].name << ": " << answer["render"][i].dump();
    EXPECT_EQ(ours[i], answer["render"][i]["text"].get<std::string>()) << shapes[i].name;
  }
}

// The language features chat templates rely on, each rendered by both engines.
TEST(ChatTemplate, EvaluatesTheTemplateLanguageLikeTheReference) {
  // In "meta", b stands before a and ordered_json keeps that order, so an engine that sorts keys
  // is found out by the tojson and items() templates.
  const ojson variables = {
      {"messages", ojson::array({{{"role", "system"}, {"content", "  padded  "}},
                                 {{"role", "user"}, {"content", "one two  three"}},
                                 {{"role", "assistant"}, {"content", "done"}}})},
      {"name", "Zoë"},
      {"n", 7},
      {"items", ojson::array({3, 1, 2})},
      {"meta", {{"b", 1}, {"a", ojson::array({"x", "ü\n\"q\""})}, {"c", nullptr}}},
  };
  // Some results to expect by Jinja's rules: the range(5) loop prints 02, as 1 is skipped and 3
  // ends it; the namespace loop prints "3 sua", from the three roles' first letters; the loop that
  // sets x leaves the outer x at 1, because a plain set inside a loop stays there. With n = 7, -n
  // // 2 is -4, since floor division rounds down.
  const std::vector<std::string> templates = {
      // Whitespace control: trimmed blocks, stripped indentation, "-" on either side.
      "A\n  {% if n %}\n  yes\n  {% endif %}\nB {{- ' x ' -}} C\n{#- note -#}\nD  {%- if n -%}  E  {%- endif "
      "%}",
      "{% for m in messages %}{{ loop.index }}/{{ loop.length }}:{{ m.role }}{% if loop.first %}^{% endif %}"
      "{% if loop.last %}${% endif %}{% if not loop.last %}, {% endif %}{% endfor %}",
      "{% for m in messages if m.role != 'system' %}{{ loop.index0 }}={{ m.content }};{% else %}none{% "
      "endfor %}",
      "{% for x in [] %}{{ x }}{% else %}empty{% endfor %}|{% for i in range(5) %}{% if i == 1 %}{% continue "
      "%}"
      "{% elif i == 3 %}{% break %}{% endif %}{{ i }}{% endfor %}",
      "{% set ns = namespace(count=0, seen='') %}{% for m in messages %}{% set ns.count = ns.count + 1 %}"
      "{% set ns.seen = ns.seen ~ m.role[0] %}{% endfor %}{{ ns.count }} {{ ns.seen }}",
      "{% set x = 1 %}{% for i in items %}{% set x = i %}{% endfor %}{{ x }}",
      "{{ messages[0].content | trim }}|{{ messages[1].content.split() | join('+') }}|{{ "
      "messages[1].content.split(' ') | length }}"
      "|{{ name | upper }}{{ name | lower }}|{{ 'hello world' | title }}|{{ 'abc'.startswith('ab') and "
      "'abc'.endswith('bc') }}",
      "{{ messages[-1].role }} {{ messages[::-1][0].role }} {{ items[1:] | join(',') }} {{ items[:-1] | "
      "join(',') }} "
      "{{ name[1:3] }} {{ 'abcdef'[::2] }} {{ items | reverse | join('') }} {{ items | first }}{{ items | "
      "last }}",
      "{{ meta | tojson }}\n{{ meta | tojson(indent=2) }}\n{{ items | tojson }} {{ 'x\ty' | tojson }}",
      "{{ messages | map(attribute='role') | join(',') }} {{ messages | selectattr('role', 'equalto', "
      "'user') | list | length }}"
      " {{ messages | rejectattr('role', 'equalto', 'user') | map(attribute='content') | join('/') }}",
      "{{ n // 2 }} {{ n % 4 }} {{ -n // 2 }} {{ 2 ** 3 ** 1 }} {{ n * 2 + 1 }} {{ (n + 1) * 2 }} {{ n ~ 'x' "
      "~ 1 }}",
      "{{ 'y' if n > 5 else 'n' }}{{ 'y' if n < 5 else 'n' }}{{ 'e' in 'hello' }}{{ 'role' in messages[0] "
      "}}{{ 4 in items }}"
      "{{ 2 in items }}{{ 'z' not in name }}",
      "{{ n is defined }}{{ nothing is defined }}{{ nothing is undefined }}{{ meta.c is none }}{{ name is "
      "string }}"
      "{{ n is number }}{{ meta is mapping }}{{ n is odd }}{{ n is even }}{{ n is not string }}",
      "{{ nothing | default('fallback') }} {{ '' | default('empty', true) }} {{ name | replace('o', '0') }} "
      "{{ items | length }}"
      " {{ meta | length }} {{ name | length }}",
      "{% for k, v in meta.items() %}{{ k }}={{ v | tojson }};{% endfor %} {{ meta.get('b') }} {{ "
      "meta.get('q', 'none') }}",
      "{% macro tag(label, close=false) %}<{{ '/' if close else '' }}{{ label }}>{% endmacro %}{{ tag('b') "
      "}}x{{ tag('b', true) }}",
      "{{ \"double 'quoted'\" }} {{ 'escaped \\'one\\'' }} {{ '\\n' | length }} {{ '  x  '.strip() }}|",
  };
  ojson request;
  for (const auto& t : templates) request["render"].push_back({{"template", t}, {"variables", variables}});
  const ojson answer = testing::runOracle(request);
  ASSERT_FALSE(answer.is_null());
  for (std::size_t i = 0; i < templates.size(); ++i) {
    ASSERT_TRUE(answer["render"][i].contains("text")) << templates[i] << ": " << answer["render"][i].dump();
    std::string ours;
    // An error of ours is noted without ending the test, so the remaining templates are still
    // compared.
    try {
      ours = ChatTemplate(templates[i]).render(variables);
    } catch (const jinja::TemplateError& e) {
      ADD_FAILURE() << templates[i] << ": " << e.what();
      continue;
    }
    // Python prints booleans as True/False; so do we. The reference prints them in lower case.
    std::string expected = answer["render"][i]["text"];
    // Works on plain text: "yntruetruefalsetruetrue" becomes "ynTrueTrueFalseTrueTrue", and a word
    // that merely contains "true" would change too. Templates with tojson are left alone, because
    // JSON spells its booleans in lower case in Python as well.
    for (auto [from, to] : {std::pair<std::string, std::string>{"true", "True"}, {"false", "False"}}) {
      if (templates[i].find("tojson") != std::string::npos) break;
      for (std::size_t at = expected.find(from); at != std::string::npos;
           at = expected.find(from, at + to.size()))
        expected.replace(at, from.size(), to);
    }
    EXPECT_EQ(ours, expected) << templates[i];
  }
}

// Where the reference renderer strays from Python, templates are written for Python.
TEST(ChatTemplate, FollowsPythonWhereTheReferenceDiffers) {
  // These results are written by hand and the oracle is not asked. A list prints as Python's repr
  // does, with single quotes around its texts.
  const std::pair<const char*, const char*> cases[] = {
      {"{{ 'x--'.rstrip('-') }}|{{ '--x'.lstrip('-') }}", "x|x"},
      {"{{ 'ab' * 2 }}", "abab"},
      {"{{ true }} {{ none }} {{ [1, 'a'] }} {{ 2.5 }}", "True None [1, 'a'] 2.5"},
  };
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(ChatTemplate(source).render(ojson::object()), expected) << source;
}

TEST(ChatTemplate, ReportsFaultsWithTheirLine) {
  struct Case {
    const char* name;
    const char* source;
    const char* expected;  // part of the message
  };
  const Case cases[] = {
      {"unclosed block", "line one\n{% if x %}open", "line 2"},
      {"unclosed tag", "a\nb {{ x ", "line 2"},
      {"unknown statement", "{% frobnicate %}", "unknown statement"},
      {"stray end", "{% endif %}", "'endif'"},
      {"unknown filter", "\n\n{{ 'x' | frobnicate }}", "line 3: unknown filter"},
      {"not callable", "{{ messages() }}", "not a function"},
      {"refused", "{{ raise_exception('only one image') }}", "only one image"},
      {"type error", "{{ 'a' - 1 }}", "cannot apply"},
      {"endless recursion", "{% macro f() %}{{ f() }}{% endmacro %}{{ f() }}", "too deeply"},
      {"integer overflow", "{{ 9223372036854775807 + 1 }}", "overflow"},
      {"power overflow", "{{ 2 ** 64 }}", "overflow"},
      {"huge text", "{{ 'abc' * 10 ** 12 }}", "too long"},
      {"a dict holding itself", "{% set ns = namespace() %}{% set ns.me = ns %}{{ ns | tojson }}",
       "cannot hold itself"},
  };
  const std::string deepBrackets = "{{ " + std::string(100000, '(') + "1" + std::string(100000, ')') + " }}";
  // The blocks are never closed, yet the message must be about depth: the limit has to strike
  // before the parser reaches the end and misses an endif.
  const std::string deepBlocks = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{% if x %}";
    return s;
  }();
  // Case keeps bare pointers here, so both strings must stay alive and unchanged until the loop
  // below is done.
  const Case hostile[] = {{"deep brackets", deepBrackets.c_str(), "nested too deeply"},
                          {"deep blocks", deepBlocks.c_str(), "nested too deeply"}};
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(hostile), std::end(hostile));
  for (const Case& c : all) {
    try {
      ChatTemplate(c.source).render(ojson::object());
      ADD_FAILURE() << c.name << ": rendered";
    } catch (const jinja::TemplateError& e) {
      // Only TemplateError is caught; another exception type would leave the loop and fail the
      // test with the later cases untried.
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A chat template comes with a downloaded model folder: whatever it holds ends in a TemplateError of
// ours, never in a crash, an endless render, a flood of memory or a library's own exception.
TEST(ChatTemplate, HostileTemplatesEndInALimit) {
  struct Case {
    const char* name;
    // Owns its text, because many sources below are joined from temporaries that a bare pointer
    // would outlive.
    std::string source;
    const char* expected;  // part of the message
  };
  // Doubles the value on each of 40 passes, to 2^40 (about 10^12) characters or items, in far too
  // few steps for a step limit to notice. The value sits in a namespace because a plain set would
  // be lost after each pass.
  auto doubled = [](const std::string& value) {
    return "{% set ns = namespace(v=" + value +
           ") %}{% for i in range(40) %}{% set ns.v = ns.v + ns.v %}{% endfor %}";
  };
  const std::string doubleText = doubled("'x'");
  const std::string doubleList = doubled("[1]");
  // The cases aim at different limits. f(60) goes only 61 calls deep but makes 2^61 - 1 of them,
  // so steps must stop it, not depth. The rendered text comes in pieces of 1000 characters, so the
  // total of 10^8 has to be watched. The smallest integer is written as a subtraction because its
  // digits alone exceed the largest one, which is also why its abs overflows. The endless range
  // has 2^64 - 1 items, more than a signed length can count. The long template passes the size
  // limit by the 6 bytes of its comment marks.
  const Case cases[] = {
      {"operator chain", "{{ 1" + repeated(" + 1", 10000) + " }}", "nested too deeply"},
      {"conditional chain", "{{ 1" + repeated(" if x else 1", 10000) + " }}", "nested too deeply"},
      {"filter chain", "{{ 'a'" + repeated("|string", 100000) + " }}", "nested too deeply"},
      {"attribute chain", "{{ x" + repeated(".a", 100000) + " }}", "nested too deeply"},
      {"test chain", "{{ x" + repeated(" is defined", 10000) + " }}", "nested too deeply"},
      {"else-if blocks", repeated("{% if x %}{% else %}", 10000), "nested too deeply"},
      {"power overflow", "{{ 2 ** 9223372036854775807 }}", "overflow"},
      {"nested loops", "{% for i in range(1000000) %}{% for j in range(1000000) %}{% endfor %}{% endfor %}",
       "steps"},
      {"doubling recursion",
       "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}{{ f(60) }}",
       "steps"},
      {"text doubled", doubleText, "too long"},
      {"list doubled", doubleList, "too long"},
      {"repeated text in a loop", "{% for i in range(1000) %}{% set x = 'x' * 60000000 %}{% endfor %}",
       "too long"},
      {"rendered text", "{% for i in range(100000) %}{{ 'x' * 1000 }}{% endfor %}", "too long"},
      {"unique of a long list", "{{ range(1000000)|unique|length }}", "steps"},
      {"huge indent", "{{ [1, [2]]|tojson(indent=2000000000) }}", "indent"},
      {"negative indent", "{{ [1, [2]]|tojson(indent=-1) }}", "indent"},
      {"abs of the smallest integer", "{{ (-9223372036854775807 - 1)|abs }}", "overflow"},
      {"endless range", "{{ range(-9223372036854775807 - 1, 9223372036854775807)|length }}", "too long"},
      {"float beyond 64 bits", "{{ (10.0 ** 30)|int }}", "too large"},
      {"not a number", "{{ (10.0 ** 400 - 10.0 ** 400)|int }}", "too large"},
      {"number literal out of range", "{{ 1" + std::string(400, '0') + ".5 }}", "out of range"},
      {"values nested in a loop",
       "{% set ns = namespace(x=[]) %}{% for i in range(100000) %}{% set ns.x = [ns.x] %}{% endfor %}",
       "nested too deeply"},
      {"namespace in a namespace", "{% set a = namespace() %}{% set b = namespace(x=[a]) %}", "namespace"},
      {"long template", "{# " + std::string(ChatTemplate::kMaxSourceBytes, 'x') + " #}", "longer than"},
  };
  for (const Case& c : cases) {
    try {
      const std::string out = ChatTemplate(c.source).render(ojson::object());
      // Gives the size, not the text, which could be enormous.
      ADD_FAILURE() << c.name << ": rendered " << out.size() << " bytes";
    } catch (const jinja::TemplateError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << c.name << ": " << e.what();
      EXPECT_NE(e.errorKind(), ErrorKind::internal) << c.name;
    }
  }
}

// Bounds that hostile templates meet leave ordinary arithmetic and flat chains alone.
TEST(ChatTemplate, KeepsExactResultsNearTheLimits) {
  // A huge exponent is no overflow by itself: 1 and -1 stay small, and the odd exponent keeps -1
  // negative. 3 ** 39 is the last power of three that fits in 64 bits. Both ranges end where one
  // more step would overflow: 5 - 2 * 4611686018427387904 is -9223372036854775803, still above the
  // stop, and a third step would wrap. int cuts -3.7 to -3 rather than flooring it, and falls back
  // to its argument, 7, for digits beyond 64 bits.
  const std::pair<std::string, std::string> cases[] = {
      {"{{ 1 ** 9223372036854775807 }}|{{ (-1) ** 9223372036854775807 }}|{{ 3 ** 39 }}",
       "1|-1|4052555153018976267"},
      {"{{ range(9223372036854775806, 9223372036854775807, 5)|length }}", "1"},
      {"{{ range(5, -9223372036854775807 - 1, -4611686018427387904)|list }}",
       "[5, -4611686018427387899, -9223372036854775803]"},
      {"{{ (-3.7)|int }}|{{ ' 42 '|int }}|{{ '9999999999999999999'|int(7) }}", "-3|42|7"},
      {"{% if x == 0 %}a" +
           [] {
             // Makes branches 1 to 999, and x = 999 picks the last, so the whole chain is walked.
             // An elif chain is flat and must not count as nesting, unlike the else-if blocks of
             // the test before.
             std::string elifs;
             for (int i = 1; i < 1000; ++i)
               elifs += "{% elif x == " + std::to_string(i) + " %}" + std::to_string(i);
             return elifs;
           }() +
           "{% endif %}",
       "999"},
  };
  for (const auto& [source, expected] : cases)
    EXPECT_EQ(ChatTemplate(source).render(ojson{{"x", 999}}), expected) << source;
}

}  // namespace
}  // namespace tavimond::vlm
