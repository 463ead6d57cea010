// The one place where response-file sections and the cell and host records meet.
#pragma once

class CDataHose {
public:
  // Non-zero when the two host names name the same host: equal without regard
  // to case, or a short name that resolves to the other.
  static int isSameTCPIPName(const char* a, const char* b);
};
