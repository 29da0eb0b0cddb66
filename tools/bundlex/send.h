#pragma once
// bundlex send: elementary streams packaged as RTP and sent in real time to one receiver,
// over UDP or RTSP-interleaved TCP, with a session description for the receiver.

namespace bundlex_cli {

/// Runs the command on its arguments (those after "send"); the process exit code.
int SendCommand(int argc, char** argv);
/// The usage lines of the command.
const char* SendUsage();

}  // namespace bundlex_cli
