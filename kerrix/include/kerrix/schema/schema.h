// The schema of an index: its fields in order, each reachable by number and by name.
//
//   SchemaBuilder builder;
//   Field id = builder.add_field({"chunk_id", FieldType::u64({.indexed = true, .stored = true})});
//   Schema schema = std::move(builder).build();
//   schema.find_field("attrs.color");   // field "attrs" with remaining path "color"
//
// A built `Schema` is immutable and shared (copies share one instance); it is safe to use
// from many threads at once. A builder belongs to one caller.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kerrix/schema/field_type.h"
#include "kerrix/schema/schema_error.h"

namespace kerrix {

class Schema;

class SchemaBuilder {
 public:
  // Appends the entry and returns its number; a name already present throws SchemaError
  // (FieldAlreadyExists, "Field already exists in schema <name>") and leaves the builder as it was.
  Field add_field(FieldEntry entry);
  [[nodiscard]] Schema build() &&;

 private:
  std::vector<FieldEntry> fields_;
  std::unordered_map<std::string, uint32_t> names_;
};

class Schema {
 public:
  // The schema without fields.
  Schema() : data_(std::make_shared<const Data>()) {}
  // Throws SchemaError (FieldNotFound, "The field does not exist: '<name>'").
  [[nodiscard]] Field get_field(std::string_view name) const;
  // A field name possibly followed by a JSON sub-path; the longest prefix naming a field
  // wins. The remaining path is a view into `full_path`, escapes kept.
  [[nodiscard]] std::optional<std::pair<Field, std::string_view>> find_field(std::string_view full_path) const;
  // `field` must come from this schema.
  [[nodiscard]] const FieldEntry& get_field_entry(Field field) const { return data_->fields[field.id]; }
  [[nodiscard]] const std::vector<FieldEntry>& fields() const { return data_->fields; }
  [[nodiscard]] size_t num_fields() const { return data_->fields.size(); }

  bool operator==(const Schema& other) const { return data_->fields == other.data_->fields; }

 private:
  friend class SchemaBuilder;
  struct Data {
    std::vector<FieldEntry> fields;
    std::unordered_map<std::string, uint32_t> names;
  };
  explicit Schema(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  [[nodiscard]] std::optional<Field> lookup(std::string_view name) const;

  std::shared_ptr<const Data> data_;
};

}  // namespace kerrix
