#include "platform/linux/gnome_zoom.hpp"

namespace quillo {

GnomeZoom::GnomeZoom(GSettingsBackend* backend, std::string schema, std::string keysSchema)
    : backend_(backend ? static_cast<GSettingsBackend*>(g_object_ref(backend)) : nullptr),
      schema_(std::move(schema)),
      keysSchema_(std::move(keysSchema)) {}

GnomeZoom::~GnomeZoom() {
  if (backend_) g_object_unref(backend_);
}

// A fresh settings object per read: cheap, and no object is shared between threads.
GSettings* GnomeZoom::open(const std::string& id, const char* key) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return nullptr;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id.c_str(), TRUE);
  if (!schema) return nullptr;
  GSettings* s = nullptr;
  if (g_settings_schema_has_key(schema, key)) s = g_settings_new_full(schema, backend_, nullptr);
  g_settings_schema_unref(schema);
  return s;
}

bool GnomeZoom::enabled() {
  constexpr const char* kKey = "screen-magnifier-enabled";
  GSettings* s = open(schema_, kKey);
  if (!s) return false;
  const bool on = g_settings_get_boolean(s, kKey);
  g_object_unref(s);
  return on;
}

std::optional<bool> GnomeZoom::shortcutsOn() {
  constexpr const char* kKey = "magnifier";
  GSettings* s = open(keysSchema_, kKey);
  if (!s) return std::nullopt;
  GVariant* v = g_settings_get_value(s, kKey);
  std::optional<bool> on;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY))
    on = g_variant_n_children(v) > 0;
  else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
    on = *g_variant_get_string(v, nullptr) != '\0';
  g_variant_unref(v);
  g_object_unref(s);
  return on;
}

void GnomeZoom::openSettings() {
  gchar* program = g_find_program_in_path("gnome-control-center");
  if (!program) return;
  gchar* argv[] = {program, const_cast<gchar*>("universal-access"), nullptr};
  g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr);
  g_free(program);
}

}  // namespace quillo
