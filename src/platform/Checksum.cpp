#include "platform/Checksum.h"

#include <glib.h>

namespace quorvel::platform {

std::string Checksum::sha256(std::string_view bytes) {
  g_autofree gchar* digest = g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return digest != nullptr ? digest : "";
}

}  // namespace quorvel::platform
