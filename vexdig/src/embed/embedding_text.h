// The text that represents a chunk to the embedding model: its context labels, signature
// and cleaned documentation above the code, so that a search for what a function is or
// does finds it as well as a search for its code.
//
//   build_embedding_text(chunk);
//   // "Context: File: src/lib.rs > Function: add\nSignature: fn add(...)\n"
//   // "Documentation: Adds two numbers.\nCode:\nfn add(...) { a + b }"
#pragma once

#include <string>
#include <string_view>

#include "chunker/chunk.h"

namespace vexdig {

// Up to four parts joined with "\n", no line end after the last: "Context: " and the labels
// joined with " > " (when there are labels), "Signature: " and the signature (whenever one
// is present, even empty), "Documentation: " and the cleaned docstring (when that is not
// empty), and always "Code:", a line end and the content.
[[nodiscard]] std::string build_embedding_text(const chunker::Chunk& chunk);

// A docstring as one line: each line trimmed, stripped of the first of "///", "//!", "//",
// "*" or a double quote that starts it, trimmed again; empty lines dropped; the rest joined
// with one space.
[[nodiscard]] std::string clean_documentation(std::string_view docstring);

}  // namespace vexdig
