// The control socket's wire format: request lines read into commands or fault texts, replies
// written byte for byte, and where the socket lives.

#include "ipc/protocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <variant>

#include "ipc/request_reader.hpp"
#include "ipc/server.hpp"

namespace vindle::ipc {
namespace {

using K = CommandKind;

// The common tail of the "unknown variant" faults. It starts with its own comma and is matched
// byte for byte, so the order of the names matters.
const std::string kVariants =
    ", expected one of `show`, `hide`, `toggle`, `reload`, `quit`, `status`, `update_module`";

// A request line and what reading it must give. Two variants holding different alternatives are
// unequal, so a fault cannot match a command whatever its text is.
struct ReadCase {
  std::string line;
  std::variant<Command, CommandFault> expected;
};

// The module stays empty for the kinds that take none. `{"command":"show","module":5}` expects
// exactly that: the stray member is neither kept nor checked for its type.
Command cmd(K kind, std::string module = {}) { return Command{kind, std::move(module)}; }
CommandFault fault(std::string text) { return CommandFault{std::move(text)}; }

// Columns are counted in bytes from 1. In `{"command":"Show"}` the name's closing quote is byte
// 17, and that is where the unknown variant is reported. A repeated `command` is reported at the
// end of its second key, byte 27.
TEST(RequestReader, LinesToCommandsAndFaults) {
  // Bytes 28 to 36 are then `"module":` and the value starts at 37. A wrong type in this member is
  // reported at the object's closing brace, not at the value: `true` fills 37 to 40, so the fault
  // names column 41.
  const std::string update = R"({"command":"update_module",)";  // 27 bytes
  // The array form gives the command's name first and the module second. Numbers appear in
  // messages as they were understood: 18446744073709551616 is one more than an unsigned 64-bit
  // integer holds, so it is described as floating point, as is -0. 1e-400 becomes 0.0, whereas
  // 1e400 is refused as out of range. In the syntax rows an empty line, or one of white space
  // alone, is reported at column 0.
  const std::vector<ReadCase> cases = {
      // Accepted forms.
      {R"({"command":"show"})", cmd(K::Show)},
      {"{\"command\":\"hide\"}\n", cmd(K::Hide)},
      {" \t {\"command\":\"toggle\"}  \r\n", cmd(K::Toggle)},
      {"\u00A0{\"command\":\"reload\"}\u3000", cmd(K::Reload)},  // Unicode white space too
      {R"({ "command" : "quit" })", cmd(K::Quit)},
      {R"({"command":"status"})", cmd(K::Status)},
      {R"({"module":"cpu","command":"update_module"})", cmd(K::UpdateModule, "cpu")},
      {R"({"command":"show","extra":1})", cmd(K::Show)},
      {R"({"command":"show","module":5,"x":{"y":[null,true,-1.5e3]}})", cmd(K::Show)},
      {update + R"("module":"cpu","x":1,"x":2})", cmd(K::UpdateModule, "cpu")},
      {R"({"comm\u0061nd":"sh\u006fw"})", cmd(K::Show)},
      {update + R"("module":"caf\u00e9 \ud83d\ude00 \"q\" a\u0000b"})",
       cmd(K::UpdateModule, std::string("caf\u00e9 \U0001F600 \"q\" a") + '\0' + "b")},
      {R"(["show"])", cmd(K::Show)},
      {R"([ "update_module" , "cpu" ])", cmd(K::UpdateModule, "cpu")},

      // Faults of the record's shape.
      {R"({"command":"Show"})",
       fault("unknown variant `Show`" + kVariants + " at line 1 column 17")},
      {R"({"command":""})", fault("unknown variant ``" + kVariants + " at line 1 column 13")},
      {R"({"show":1})", fault("missing field `command` at line 1 column 10")},
      {"{}", fault("missing field `command` at line 1 column 2")},
      {"[]", fault("missing field `command` at line 1 column 2")},
      {R"({"command":"update_module"})", fault("missing field `module` at line 1 column 27")},
      {R"({"command":"show","command":"hide"})",
       fault("duplicate field `command` at line 1 column 27")},
      {update + R"("module":"a","module":"b"})",
       fault("duplicate field `module` at line 1 column 53")},
      // The first "module" is checked before the second is seen.
      {update + R"("module":5,"module":"b"})",
       fault("invalid type: integer `5`, expected a string at line 1 column 51")},
      {"5", fault("invalid type: integer `5`, expected internally tagged enum Command at line 1 "
                  "column 1")},
      {R"("show")", fault("invalid type: string \"show\", expected internally tagged enum "
                          "Command at line 1 column 6")},
      {"null", fault("invalid type: null, expected internally tagged enum Command at line 1 "
                     "column 4")},
      {R"({"command":5})", fault("invalid type: integer `5`, expected variant identifier at "
                                 "line 1 column 12")},
      {R"({"command":-7})", fault("invalid type: integer `-7`, expected variant identifier at "
                                  "line 1 column 13")},
      {R"({"command":false})", fault("invalid type: boolean `false`, expected variant "
                                     "identifier at line 1 column 16")},
      {R"({"command":{"a":1}})",
       fault("invalid type: map, expected variant identifier at line 1 column 11")},
      {R"(["x",1])", fault("unknown variant `x`" + kVariants + " at line 1 column 4")},
      {R"([["show"]])",
       fault("invalid type: sequence, expected variant identifier at line 1 column 1")},
      {R"({"module":1,"command":"update_module"})",
       fault("invalid type: integer `1`, expected a string at line 1 column 38")},
      {update + R"("module":true})",
       fault("invalid type: boolean `true`, expected a string at line 1 column 41")},
      {update + R"("module":null})",
       fault("invalid type: null, expected a string at line 1 column 41")},
      {update + R"("module":-1.5e1})",
       fault("invalid type: floating point `-15.0`, expected a string at line 1 column 43")},
      {update + R"("module":0.00125})",
       fault("invalid type: floating point `0.00125`, expected a string at line 1 column 44")},
      {update + R"("module":1e-400})",
       fault("invalid type: floating point `0.0`, expected a string at line 1 column 43")},
      {update + R"("module":-0})",
       fault("invalid type: floating point `-0.0`, expected a string at line 1 column 39")},
      {update + R"("module":18446744073709551616})",
       fault("invalid type: floating point `18446744073709552000.0`, expected a string at line "
             "1 column 57")},
      {update + R"("module":[1]})",
       fault("invalid type: sequence, expected a string at line 1 column 40")},
      {update + R"("module":{}})",
       fault("invalid type: map, expected a string at line 1 column 39")},
      {R"(["update_module"])", fault("invalid length 0, expected struct variant "
                                     "Command::UpdateModule with 1 element at line 1 column 17")},
      {R"(["update_module",5])",
       fault("invalid type: integer `5`, expected a string at line 1 column 19")},
      {R"(["update_module","cpu","x"])",
       fault("invalid length 2, expected 1 element in sequence at line 1 column 27")},
      {R"(["show",1])",
       fault("invalid length 1, expected 0 elements in sequence at line 1 column 10")},

      // Syntax faults, pointing at the offending byte.
      {"", fault("EOF while parsing a value at line 1 column 0")},
      {"  \n", fault("EOF while parsing a value at line 1 column 0")},
      {R"({"command":"show"} x)", fault("trailing characters at line 1 column 20")},
      {R"({"command":"show"}{})", fault("trailing characters at line 1 column 19")},
      {R"({"command":"show")", fault("EOF while parsing an object at line 1 column 17")},
      {R"({"command":"show",})", fault("trailing comma at line 1 column 19")},
      {R"({"command" "show"})", fault("expected `:` at line 1 column 12")},
      {R"({command:"show"})", fault("key must be a string at line 1 column 2")},
      {R"({"command":"sh)", fault("EOF while parsing a string at line 1 column 14")},
      {R"({"command":tru})", fault("expected ident at line 1 column 15")},
      {R"({"command":"show","x":01})", fault("invalid number at line 1 column 24")},
      {R"({"command":"show","x":1e400})", fault("number out of range at line 1 column 27")},
      {R"({"command":"show","x":"\q"})", fault("invalid escape at line 1 column 25")},
      {"{\"command\":\"a\tb\"}", fault("control character (\\u0000-\\u001F) found while "
                                       "parsing a string at line 1 column 14")},
      {R"(["show" 1])", fault("expected `,` or `]` at line 1 column 9")},
      // Positions count lines when the text has several.
      {"{\n\"command\": 5}", fault("invalid type: integer `5`, expected variant identifier at "
                                   "line 2 column 12")},
  };
  for (const auto& c : cases) {
    // EXPECT instead of ASSERT, so one wrong row does not hide the ones after it; the line is
    // printed to tell them apart.
    EXPECT_EQ(read_command(c.line), c.expected) << c.line;
  }
}

TEST(RequestReader, DeepNestingIsRefusedNotRecursedInto) {
  // The text before the brackets is 22 bytes long, so column 149 is the 127th bracket. With the
  // enclosing object that makes 128 levels. The brackets are never closed: a reader that went
  // through them all would report the end of the input instead.
  const std::string deep = R"({"command":"show","x":)" + std::string(100000, '[');
  const auto reading = read_command(deep);
  // std::get below throws if the other alternative is held, so the test has to stop here first.
  ASSERT_TRUE(std::holds_alternative<CommandFault>(reading));
  EXPECT_EQ(std::get<CommandFault>(reading).description,
            "recursion limit exceeded at line 1 column 149");
  // Nesting below the limit is read (and ignored).
  const std::string nested =
      R"({"command":"show","x":)" + std::string(100, '[') + std::string(100, ']') + "}";
  // The object and 100 arrays make 101 levels, below the 128 at which reading stops. The command
  // is wrapped in CommandReading because a variant compares with a variant, not with one of its
  // alternatives.
  EXPECT_EQ(read_command(nested), CommandReading(cmd(K::Show)));
}

TEST(RequestReader, InvalidUtf8InsideAStringIsAFault) {
  // `{"command":"sh` takes 14 bytes, so the stray 0xFF is byte 15, and the fault points at that
  // byte, not at the end of the string.
  EXPECT_EQ(read_command("{\"command\":\"sh\xFFow\"}"),
            CommandReading(fault("invalid UTF-8 at line 1 column 15")));
}

TEST(Response, WrittenCompactWithKeysInOrder) {
  // Members that were not given are left out, not written as null, and the reply ends in one
  // newline.
  EXPECT_EQ(write_response(Response::ok()), "{\"success\":true}\n");
  EXPECT_EQ(write_response(Response::failure("Failed to send command to daemon")),
            "{\"success\":false,\"error\":\"Failed to send command to daemon\"}\n");
  EXPECT_EQ(write_response(Response::failure("a\"b\\c\nd\x01\u00e9/")),
            "{\"success\":false,\"error\":\"a\\\"b\\\\c\\nd\\u0001\u00e9/\"}\n");
  Response with_data{true, std::nullopt, nlohmann::json::parse(R"({"a":[1,"x"]})")};
  EXPECT_EQ(write_response(with_data), "{\"success\":true,\"data\":{\"a\":[1,\"x\"]}}\n");
  // A JSON null given as data is still data, so the key is written; in the replies above that have
  // none the key is absent.
  Response all{false, "e", nlohmann::json(nullptr)};
  EXPECT_EQ(write_response(all), "{\"success\":false,\"error\":\"e\",\"data\":null}\n");
}

// Sets or removes an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied into a string before the change, because the pointer from getenv may
  // no longer be good after setenv. The name is kept as a bare pointer and has to outlive the
  // object, as a string literal does.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  // Puts the former state back, which means removing the variable again if it was unset before.
  ~EnvVar() { set(old_); }

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      // The 1 allows an existing value to be replaced. With 0 the rows below would see the
      // directory of whoever runs the tests.
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  const char* name_;
  // Without a value when the variable was unset, which is not the same as set to an empty string;
  // the destructor restores either state.
  std::optional<std::string> old_;
};

// A relative directory is taken as it is; without a usable one (an empty value counts as unset)
// the socket is in our own directory in /tmp.
TEST(SocketPath, RuntimeDirectoryTakenAsItIs) {
  // The directory's name contains the effective user ID, so the expected path is built at run
  // time.
  const std::string own = "/tmp/vindle-" + std::to_string(geteuid()) + "/vindle.sock";
  // A trailing slash must not be doubled in the result. `/bad\xFF` is not valid UTF-8 and is
  // treated like an unset variable.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, own},
      {"/run/user/1000", "/run/user/1000/vindle.sock"},
      {"/run/user/1000/", "/run/user/1000/vindle.sock"},
      {"relative/dir", "relative/dir/vindle.sock"},
      {"", own},
      {"/bad\xFF", own},
  };
  for (const auto& [value, expected] : cases) {
    // Lives for one pass of the loop, so the environment is restored before the next row. The path
    // has to be asked for while it exists, and socket_path has to look at the variable on each
    // call for the rows to differ.
    EnvVar env("XDG_RUNTIME_DIR", value);
    EXPECT_EQ(IpcServer::socket_path().string(), expected) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vindle::ipc
