// Times on the command line and in printed tables. A time argument is one of
//   120          frame 120 of the sequence (also "120f")
//   120t         120 ticks (254016000000 per second)
//   00:00:05:00  timecode HH:MM:SS:FF at the sequence's rate (non-drop-frame; 23.976 and
//                29.97 count 24 and 30 frames per timecode second), in the timeline's own
//                timecode: a timeline whose timecode starts at 01:00:00:00 has its first
//                frame there
//   00:00:05;00  drop-frame timecode, at 29.97 and 59.94 frames per second only
// Frame numbers and ticks count from the sequence's first frame, whatever its timecode.
#pragma once

#include <cstdint>
#include <string>

namespace refhost::program {

/// Frames per timecode second for a frame duration: the frame rate rounded to the nearest
/// whole number, at least 1.
int64_t TimecodeBase(int64_t frameDuration);

/// How a timeline's times read as timecode.
struct TimecodeStyle {
    int64_t frameDuration = 0;  ///< ticks per frame
    int64_t start = 0;          ///< the timecode of time 0, in ticks
    bool dropFrame = false;     ///< shown drop-frame (29.97 and 59.94 frames per second only)
};

/// Whether `frameDuration` is a rate whose timecode can count drop-frame (29.97, 59.94).
bool IsDropFrameRate(int64_t frameDuration);

/// The ticks of a time argument (syntax above) at `frameDuration` ticks per frame. Throws
/// ProgramError(kExitUsage) naming the text when it is not a time or does not fit in 64 bits.
int64_t ParseTime(const std::string& text, int64_t frameDuration);
/// The same in a timeline's own timecode: a timecode names the time `style.start` less.
int64_t ParseTime(const std::string& text, const TimecodeStyle& style);

/// "HH:MM:SS:FF" of the frame containing `ticks` (rounded down); "end" for the open end of
/// the last gap (INT64_MAX); a leading '-' for negative times. Hours grow past 99 as needed.
std::string FormatTimecode(int64_t ticks, int64_t frameDuration);
/// The same in a timeline's own timecode (`ticks` + `style.start`), "HH:MM:SS;FF" when it
/// counts drop-frame.
std::string FormatTimecode(int64_t ticks, const TimecodeStyle& style);

}  // namespace refhost::program
