// byte_channel.h: the byte channel, the call bridge's second way for byte-heavy calls.
//
// WebKit hands an ipc:// reply to the page in pieces of a few kilobytes, at about 16 MB/s, so a
// file of a few hundred megabytes written as an array of numbers takes minutes to arrive. The
// shell's web-process extension (webext/page_bytes.cpp) therefore offers the page's core module
// a second way to the same bridge: it sends the call to this process as a WebKit user message
// whose byte members travel in a sealed memory file, and a raw reply comes back the same way and
// is read from it straight into a Uint8Array of the page.
//
// The message holds what an ipc:// request would: the command path as the page would request it,
// the invoke key and the JSON arguments. `byte_call_request` turns it into that `BridgeRequest`,
// so `CallBridge` applies the same origin, key, dispatch, capability and scope checks; only the
// byte members and the wish for raw byte replies are new. `byte_call_reply` turns the bridge's
// answer into the reply message's parameters and descriptors. Main thread.
#pragma once

#include <gio/gunixfdlist.h>
#include <glib.h>

#include <expected>
#include <string>

#include "shell/bridge.h"
#include "shell/byte_channel_wire.h"

namespace qvn::shell {

// Byte members of one call, all together, at most this large: the bridge's own limit for a call.
inline constexpr std::uint64_t kMaxByteMembers = 8ull << 30;

// The bridge request a call message stands for; the caller fills in which view sent it and the
// page that view shows. Fails on a message of another form, or byte members the descriptor does
// not hold.
std::expected<BridgeRequest, std::string> byte_call_request(GVariant* parameters, GUnixFDList* fds);

struct ByteReply {
  GVariant* parameters = nullptr;  // floating, of kByteReplyType
  GUnixFDList* fds = nullptr;      // owned by the caller; null when the body is JSON text
};

// The reply message's content for `response`: a JSON body as text, any other body (and JSON
// text that is not UTF-8) in a memory file. A memory file that cannot be made turns the reply into
// a failure of the call.
ByteReply byte_call_reply(BridgeResponse response);

}  // namespace qvn::shell
