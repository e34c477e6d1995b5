#include <gtest/gtest.h>

#include <utility>

#include "shell/gtk/gobject_ref.hpp"

using vornix::shell::gtk::GObjectRef;

// The object is finalised exactly when the last holder goes, however the references move.
TEST(GObjectRef, ReleasesItsReferenceOnceAcrossMoves) {
  GObject* raw = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  gpointer alive = raw;
  g_object_add_weak_pointer(raw, &alive);
  {
    GObjectRef<GObject> a(raw);
    GObjectRef<GObject> b = GObjectRef<GObject>::share(raw);
    EXPECT_EQ(raw->ref_count, 2u);
    GObjectRef<GObject> c(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(c.get(), raw);
    b = std::move(c);  // b's own reference goes, c's moves in
    EXPECT_EQ(raw->ref_count, 1u);
    b = std::move(b);
    EXPECT_EQ(raw->ref_count, 1u);
    EXPECT_NE(alive, nullptr);
  }
  EXPECT_EQ(alive, nullptr);
}

// A floating reference (a widget before it has a parent) is sunk, not counted twice.
TEST(GObjectRef, SharingAFloatingObjectSinksIt) {
  GObject* floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  gpointer alive = floating;
  g_object_add_weak_pointer(floating, &alive);
  {
    auto held = GObjectRef<GObject>::share(floating);
    EXPECT_FALSE(g_object_is_floating(held.get()));
    EXPECT_EQ(floating->ref_count, 1u);
  }
  EXPECT_EQ(alive, nullptr);
}
