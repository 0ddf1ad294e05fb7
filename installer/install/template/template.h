// Step-script templates: a small language close to Go's text/template in which every
// inserted text goes through an encoder for the place where it stands.
//
// Syntax (actions are written between {{ and }}):
//   {{.a.b}}                 field path from the current value "."; "." alone is it
//   {{$.a}}  {{$v.a}}        from the root data, or from a variable of a range
//   {{.name | sh}}           pipeline: the value is passed as the last argument
//   {{sh .name}}             the same as a call
//   {{join "," .list | sh}}  call with literal arguments ("text", 42, true, false)
//   {{if C}}..{{else if C}}..{{else}}..{{end}}
//   {{range .list}}..{{end}}            "." is each element
//   {{range $i, $e := .list}}..{{end}}  index and element
//   {{range $k, $v := .map}}..{{end}}   keys in ascending byte order
//   {{range .x}}..{{else}}..{{end}}     the else part when there is nothing to iterate
//   {{- ...}} / {{... -}}    also remove the white space before / after the action
//   {{/* comment */}}
// Conditions: a value is true when it is a non-empty text, a non-zero number, true,
// or a non-empty list or map; null is false. Functions: eq a b [c...] (a equals any
// of the others; numbers compare by value; texts, booleans, null by equality), not,
// and, or (the first deciding value, evaluated left to right, else the last), len
// (list, map, text bytes, null is 0), join SEP LIST, b64 TEXT, dnshook PROVIDER,
// cidr TEXT, netip TEXT, xrayH3Port PORT, tuicPort PORT, and the encoders sh, json,
// yaml, fwrule, fwconf, line (see encoders.h).
//
// Insertion rules: numbers and booleans insert as decimal / true-false. A text must
// come out of an encoder, and the encoder must suit the place (shell code, quotes,
// arithmetic, the body of a here-document, the body of a here-document with a quoted
// word; see encoders.h); a bare text is a render error, and so is null, a list or a
// map. b64 output (letters, digits, + / =) may be inserted anywhere but arithmetic
// without an encoder. A field that does not exist is an error, also in a condition.
//
// The template's text is read as bash reads it (shell_scanner.h): a template whose
// quotes, expansions or here-documents cannot be followed with certainty is a parse
// error, and a value that would end a here-document early, or land anywhere else than
// where the template was checked, is a render error that names the value.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_tree.h"
#include "common/result.h"
#include "install/template/ast.h"
#include "install/template/encoders.h"
#include "wizard/json_text.h"

namespace brenlo::install {

namespace template_detail {
struct Node;
}

class Template {
 public:
  const std::string& name() const { return name_; }

  // The script text. Errors read "template render: NAME:LINE:COL: ...".
  Result<std::string> Render(const wizard::Json& data) const;

 private:
  friend Result<Template> ParseTemplate(std::string_view name, std::string_view text);
  std::string name_;
  template_detail::Pos end_;
  std::shared_ptr<const std::vector<template_detail::Node>> nodes_;
};

// Errors read "template parse: NAME:LINE:COL: ...".
Result<Template> ParseTemplate(std::string_view name, std::string_view text);

// The templates carried in the executable (installer/install/templates/NAME.sh.tmpl),
// by NAME.
const FileTree& EmbeddedTemplates();

// Parses every template of the tree; the first parse error. Start-up runs it over the
// embedded templates, so that a template whose structure cannot be read is found
// before any installation, never in the middle of one.
Status CheckTemplates(const FileTree& templates);

// Parses and renders the template NAME of `templates`. An unknown name is an error
// "template parse: no template named NAME".
Result<std::string> RenderNamed(const FileTree& templates, std::string_view template_name,
                                const wizard::Json& data);

// The same over the embedded templates.
Result<std::string> RenderNamed(std::string_view template_name, const wizard::Json& data);

}  // namespace brenlo::install
