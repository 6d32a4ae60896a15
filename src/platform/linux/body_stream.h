#pragma once
// A GInputStream over an answer's body pieces, reading file slices lazily: one pread per read,
// so an answer of any size holds at most one read's worth of it.
//
// The stream implements only the blocking read. GLib's default read_async runs it on a thread
// of GLib's pool (the stream is not pollable), so WebKit, which reads the stream
// asynchronously, never has the disk read on the UI thread.

#include <gio/gio.h>

#include "core/web.h"

namespace vt::platform::linux_impl {

// A new stream that owns `response`'s body and file (its status and headers are not used).
// The caller owns the returned reference.
GInputStream* body_stream_new(core::WebResponse response);

}  // namespace vt::platform::linux_impl
