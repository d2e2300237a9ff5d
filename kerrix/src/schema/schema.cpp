/*
 * Builds a schema and resolves field names in it. The builder keeps a field list and a name map in
 * step, then build moves both into shared data that the Schema reads. A field's id is its position
 * in the list, so insertion order matters.
 */
#include "kerrix/schema/schema.h"

#include "kerrix_common/json_path.h"

namespace kerrix {

Field SchemaBuilder::add_field(FieldEntry entry) {
  auto id = static_cast<uint32_t>(fields_.size());
  if (names_.contains(entry.name)) {
    throw SchemaError(SchemaError::Kind::FieldAlreadyExists, "Field already exists in schema " + entry.name);
  }
  // The map copies the name first, because the next line moves the entry away.
  names_.emplace(entry.name, id);
  fields_.push_back(std::move(entry));
  return Field{id};
}

Schema SchemaBuilder::build() && {
  auto data = std::make_shared<Schema::Data>();
  data->fields = std::move(fields_);
  data->names = std::move(names_);
  return Schema(std::move(data));
}

std::optional<Field> Schema::lookup(std::string_view name) const {
  auto found = data_->names.find(std::string(name));
  if (found == data_->names.end()) return std::nullopt;
  return Field{found->second};
}

Field Schema::get_field(std::string_view name) const {
  if (auto field = lookup(name)) return *field;
  throw SchemaError(SchemaError::Kind::FieldNotFound, "The field does not exist: '" + std::string(name) + "'");
}

// An exact name wins; otherwise the longest prefix ending at an unescaped dot does. For "a.b.c" it
// tries "a.b" with rest "c", then "a" with rest "b.c". The rest is a view into full_path and must
// not outlive it.
std::optional<std::pair<Field, std::string_view>> Schema::find_field(std::string_view full_path) const {
  if (auto field = lookup(full_path)) return std::pair{*field, std::string_view{}};
  if (full_path.empty()) return std::nullopt;
  std::vector<size_t> dots;
  bool escaped = false;
  for (size_t i = 0; i < full_path.size(); ++i) {
    if (escaped) {
      escaped = false;
    } else if (full_path[i] == '\\') {
      escaped = true;
    } else if (full_path[i] == '.') {
      dots.push_back(i);
    }
  }
  for (auto dot = dots.rbegin(); dot != dots.rend(); ++dot) {
    std::string_view prefix = full_path.substr(0, *dot);
    std::string_view rest = full_path.substr(*dot + 1);
    if (auto field = lookup(prefix)) return std::pair{*field, rest};
    std::string unescaped;
    // Field names may hold dots themselves, so the prefix is also tried with its segments rejoined
    // without escapes.
    for (const auto& segment : kerrix_common::split_json_path(prefix)) {
      unescaped += segment;
      unescaped += '.';
    }
    unescaped.pop_back();
    if (auto field = lookup(unescaped)) return std::pair{*field, rest};
  }
  return std::nullopt;
}

}  // namespace kerrix
