#include "vorl/layer.h"

namespace {

struct VorlLayer {
  GtkFixed parent;
};
struct VorlLayerClass {
  GtkFixedClass parent_class;
};

G_DEFINE_TYPE(VorlLayer, vorl_layer, GTK_TYPE_FIXED)

void vorl_layer_init(VorlLayer*) {}

// The natural size stays the views' extent, for a window that has no size
// yet; only the minimum is given up.
void preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(vorl_layer_parent_class)->get_preferred_width(widget, minimum, natural);
  *minimum = 0;
}

void preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  GTK_WIDGET_CLASS(vorl_layer_parent_class)->get_preferred_height(widget, minimum, natural);
  *minimum = 0;
}

void vorl_layer_class_init(VorlLayerClass* klass) {
  GTK_WIDGET_CLASS(klass)->get_preferred_width = preferred_width;
  GTK_WIDGET_CLASS(klass)->get_preferred_height = preferred_height;
}

}  // namespace

namespace vorl {

GtkWidget* new_layer() { return GTK_WIDGET(g_object_new(vorl_layer_get_type(), nullptr)); }

}  // namespace vorl
