// byte_channel_wire.h: the byte channel's message names and forms, shared by the shell and its
// web-process extension (which must not include the shell's other headers). See byte_channel.h.
#pragma once

namespace qvn::shell {

inline constexpr char kByteCallMessage[] = "qvn-byte-call";
inline constexpr char kByteReplyMessage[] = "qvn-byte-reply";
// The call: path ("/backup_read_file_bytes", percent-encoded like a request's), invoke key, JSON
// arguments, the byte members (key, size), laid end to end in the first descriptor, and the size
// of a memory file the caller offers for a raw reply (0 for none), then the last descriptor.
inline constexpr char kByteCallType[] = "(sssa(st)t)";
// The reply: status, content type, the body when it is JSON text, the size of a raw body, and
// whether that body was written into the file the call offered; if not, it is the first
// descriptor.
inline constexpr char kByteReplyType[] = "(usstb)";

}  // namespace qvn::shell
