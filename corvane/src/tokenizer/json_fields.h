// Reading the fields of component descriptions with errors that name the component.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "corvane/error.h"

namespace corvane::tokenization {

// Throws InvalidData with a message such as `Replace: field "content" must be present`. As it
// never returns, callers can use a pointer right after checking it and can end a non-void function
// with this call.
[[noreturn]] inline void fail_field(std::string_view component, std::string_view field, std::string_view expected) {
  throw Error(std::string(component) + ": field \"" + std::string(field) + "\" must be " + std::string(expected),
              ErrorKind::InvalidData);
}

// Null when the field is missing, is JSON null, or `spec` is not an object. The pointer refers
// into `spec` and must not outlive it.
inline const nlohmann::json* find_field(const nlohmann::json& spec, std::string_view field) {
  auto it = spec.find(field);
  return it == spec.end() || it->is_null() ? nullptr : &*it;
}

// The field's value, or `fallback` when it is missing or null.
template <typename T>
T field_or(const nlohmann::json& spec, std::string_view component, std::string_view field, T fallback) {
  const nlohmann::json* value = find_field(spec, field);
  if (!value) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!value->is_boolean()) fail_field(component, field, "a boolean");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value->is_string()) fail_field(component, field, "a string");
  } else {
    // A parsed 3 passes, while -3 and 3.0 are rejected instead of being converted by get<T>().
    if (!value->is_number_unsigned()) fail_field(component, field, "a non-negative integer");
  }
  return value->get<T>();
}

template <typename T>
T required_field(const nlohmann::json& spec, std::string_view component, std::string_view field) {
  // JSON null counts as absent. Once this check passes, field_or finds a value, so the T{}
  // fallback is never returned.
  if (!find_field(spec, field)) fail_field(component, field, "present");
  return field_or<T>(spec, component, field, T{});
}

// A type that is not a string is reported as missing. The message names the section because the
// component's type is not known yet.
inline std::string type_of(const nlohmann::json& spec, std::string_view section) {
  if (!spec.is_object()) throw Error(std::string(section) + " must be a JSON object", ErrorKind::InvalidData);
  auto it = spec.find("type");
  if (it == spec.end() || !it->is_string()) {
    throw Error(std::string(section) + " has no \"type\"", ErrorKind::InvalidData);
  }
  return it->get<std::string>();
}

[[noreturn]] inline void fail_unknown_type(std::string_view section, std::string_view type) {
  throw Error("Unknown " + std::string(section) + " type \"" + std::string(type) + "\"", ErrorKind::InvalidData);
}

}  // namespace corvane::tokenization
