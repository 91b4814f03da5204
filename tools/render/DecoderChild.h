#pragma once

// The decoder child: started by the tool itself (Decoder.cpp) with DecoderProtocol::childMode,
// the checked input file as standard input and a pipe as standard output. It checks the header
// (AudioHeader), decodes the file and streams its frames as DecoderProtocol messages. A crash or
// a hang in a decoder library ends only this process; the parent reports it and goes on.
// Returns the exit code.
int runDecoderChild (int argc, char** argv);
