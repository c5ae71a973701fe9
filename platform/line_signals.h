#pragma once

// The signals that end a run (SIGINT, SIGTERM, SIGHUP, SIGQUIT) erase the
// line that the run shows on a terminal before they end it, so that an
// interrupted run leaves no progress line behind. The handler only writes
// the erase sequence with write(2), puts the signal's default action back
// and raises the signal again: the run ends as the signal ends it.

namespace loxa {

// Installs the handlers, for the line on fd; a signal that came in ignored
// stays ignored. Once is enough.
void EraseLineOnSignals(int fd);

// Tells the handlers whether the line shows something now, to be erased.
void MarkLineShown(bool shown);

}  // namespace loxa
