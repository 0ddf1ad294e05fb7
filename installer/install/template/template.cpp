/*
 * Parses template text into a node list and renders that list against JSON data, adding a stage
 * prefix ("template parse" or "template render") to errors. ParseTemplate stores the parsed nodes
 * together with the text's end position, and Render passes both to the evaluator. CheckTemplates
 * and RenderNamed both parse from a FileTree, so each RenderNamed call parses its template afresh.
 */
#include "install/template/template.h"

#include "install/template/evaluator.h"
#include "install/template/lexer.h"
#include "install/template/parser.h"

namespace brenlo::install {

Result<Template> ParseTemplate(std::string_view name, std::string_view text) {
  auto nodes = template_detail::Parse(name, text);
  if (!nodes.ok()) return Wrap("template parse", nodes.AsError());
  Template parsed;
  parsed.name_ = std::string(name);
  parsed.end_ = template_detail::EndPos(text);
  // The nodes sit behind a shared_ptr to const, so copies of a Template share one parse result; a
  // default-constructed Template has none, which Render reports.
  parsed.nodes_ = std::make_shared<const std::vector<template_detail::Node>>(std::move(nodes).value());
  return parsed;
}

Result<std::string> Template::Render(const wizard::Json& data) const {
  if (!nodes_) return Error{"template render: " + name_ + ": template was not parsed"};
  auto out = template_detail::Evaluate(name_, *nodes_, data, end_);
  if (!out.ok()) return Wrap("template render", out.AsError());
  return out;
}

Status CheckTemplates(const FileTree& templates) {
  for (const auto& [name, text] : templates.files()) {
    // Stops at the first template that fails; the error already names the template.
    if (auto parsed = ParseTemplate(name, text); !parsed.ok()) return parsed.AsError();
  }
  return Status::Ok();
}

Result<std::string> RenderNamed(const FileTree& templates, std::string_view template_name,
                                const wizard::Json& data) {
  const auto text = templates.Find(template_name);
  if (!text) return Error{"template parse: no template named " + std::string(template_name)};
  auto parsed = ParseTemplate(template_name, *text);
  if (!parsed.ok()) return parsed.AsError();
  return parsed->Render(data);
}

Result<std::string> RenderNamed(std::string_view template_name, const wizard::Json& data) {
  return RenderNamed(EmbeddedTemplates(), template_name, data);
}

}  // namespace brenlo::install
