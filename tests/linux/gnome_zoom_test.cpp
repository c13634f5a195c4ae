// The magnifier's state from GSettings, and a schema that is not installed.
#include <gtest/gtest.h>

// The memory backend is declared only for settings backends.
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>

#include "platform/linux/gnome_zoom.hpp"

namespace quillo::test {
namespace {

TEST(GnomeZoom, ReadsTheMagnifierSettingAndTreatsAMissingSchemaAsOff) {
  GSettingsBackend* memory = g_memory_settings_backend_new();
  GnomeZoom zoom(memory);
  GnomeZoom missing(memory, "org.example.not-installed", "org.example.not-installed.keys");
  EXPECT_FALSE(missing.enabled());
  EXPECT_EQ(missing.shortcutsOn(), std::nullopt);

  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.a11y.applications", TRUE)
             : nullptr;
  if (!schema) {
    g_object_unref(memory);
    GTEST_SKIP() << "the desktop schemas are not installed";
  }
  GSettings* s = g_settings_new_full(schema, memory, nullptr);
  EXPECT_FALSE(zoom.enabled());
  g_settings_set_boolean(s, "screen-magnifier-enabled", TRUE);
  EXPECT_TRUE(zoom.enabled());
  g_object_unref(s);
  g_settings_schema_unref(schema);
  g_object_unref(memory);
}

}  // namespace
}  // namespace quillo::test
