// The encoders: the only way a text reaches a rendered script. Each one writes a value
// in the syntax of the place where it stands, so that no value can change a command
// of the script or the structure of a file the script writes.
//
//   sh      one shell word. Runs of plain characters are single-quoted, the characters
//           $ ` " \ ' are backslash-escaped outside the quotes and control characters
//           written as $'\xHH'. The output holds no line break.
//   json    a JSON value (texts as string literals). $ ` ' and \ inside texts are
//           written as \u escapes, so an unquoted here-document cannot expand them.
//   yaml    a YAML double-quoted scalar (numbers and booleans plain), escaped like json.
//   fwrule  one field of the firewall tool's forward.rules table: letters, digits and
//           _ . , / only (addresses, networks, ports, variable names, ALL).
//   fwconf  a double-quoted value of the firewall tool's firewall.conf, read back the
//           way bash reads double quotes: \ " $ ` are backslash-escaped; line breaks
//           and other control characters (tab aside) cannot be represented.
//   line    the text as it is, for one line of a plain configuration file; line
//           breaks and other control characters (tab aside) cannot be represented.
//
// Where they may stand: sh in shell code and in here-document bodies, never inside
// the template's own quotes or ${...} (a word is not a quoted string's content); json,
// yaml and fwrule only in the body of a here-document; fwconf and line only in the
// body of a here-document whose word is quoted (<<'EOF'), because their output is not
// escaped for the shell. Inside quotes only numbers, booleans and b64 output may
// stand, inside arithmetic only whole numbers. Wherever a value stands, it may not
// follow a $ or a backslash, nor form a here-document's word or end line.
// NUL bytes are refused by every encoder except json and yaml; json and yaml refuse
// texts that are not valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "install/template/ast.h"
#include "wizard/json_text.h"

namespace brenlo::install {

Result<std::string> EncodeShellWord(const wizard::Json& value);
Result<std::string> EncodeJsonValue(const wizard::Json& value);
Result<std::string> EncodeYamlScalar(const wizard::Json& value);
Result<std::string> EncodeForwardRuleField(const wizard::Json& value);
Result<std::string> EncodeFirewallConfValue(const wizard::Json& value);
Result<std::string> EncodeConfigLine(const wizard::Json& value);

namespace template_detail {

// Why output of `encoder` ("sh", "json", ..., or "b64") may not stand at `place`, or
// nothing when it may.
std::optional<std::string> PlacementError(std::string_view encoder, Place place);

}  // namespace template_detail
}  // namespace brenlo::install
