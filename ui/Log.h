// The two operations the chip commands use on the main window's log.
#pragma once

#include <string>

void ClearLog();
void AppendLogLine(const std::string& line);
