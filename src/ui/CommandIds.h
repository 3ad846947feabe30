#pragma once

#include <wx/defs.h>

// Fixed command identifiers; 6007, 6008 and 6011 are not used.
// wxID_EXIT (5006) and wxID_ABOUT (5014) are the toolkit's own.
enum {
    ID_MOVE_UP = 6000,
    ID_MOVE_DOWN = 6001,
    ID_RESET_ITEM = 6002,
    ID_RESET_ALL = 6003,
    ID_UPLOAD_FILES = 6004,
    ID_UPLOAD_DIRECTORY = 6005,
    ID_DELETE_ITEM = 6006,
    ID_DELETE_ALL = 6009,
    ID_DELETE_COMPLETED = 6010,
    ID_PREFERENCES = 6012,
    ID_UPLOAD_NOW = 6013,
    ID_STOP_UPLOAD = 6014,
};

// Window identifier of the upload list.
enum { ID_UPLOAD_LIST = 1000 };

static_assert(wxID_EXIT == 5006 && wxID_ABOUT == 5014, "standard identifiers moved");
