/*
 * Lends a caller's byte array to a memory stream and resizes it on request.
 */
#include "support/KvArrayStream.h"

namespace quern {

TKvArrayStream::TKvArrayStream(TByteDynArray* array) : array_(array) {
  SetPointer(array->data(), static_cast<std::int64_t>(array->size()));
}

std::uint8_t* TKvArrayStream::Realloc(std::int64_t new_capacity) {
  array_->resize(static_cast<std::size_t>(new_capacity));
  // Shrinking to zero alone would keep the allocation.
  if (new_capacity == 0) array_->shrink_to_fit();
  return array_->data();
}

}  // namespace quern
