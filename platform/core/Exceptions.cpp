/*
 * Stores the message twice; what() points into the UTF-8 copy.
 */
#include "platform/core/Exceptions.h"

namespace platform {

Exception::Exception(QString message) : message_(std::move(message)), utf8_(message_.toStdString()) {}

} // namespace platform
