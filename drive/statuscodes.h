// The drive status codes by name; their texts are the table in status.cpp.
#pragma once

enum {
    STATUS_OK = 0,
    STATUS_SCRATCHED = 1,
    STATUS_PARTITION = 2,
    STATUS_READERROR = 23,
    STATUS_WRITEPROTECT = 26,
    STATUS_ACCESSDENIED = 27,
    STATUS_SYNTAX = 30,
    STATUS_UNKNOWNCMD = 31,
    STATUS_SYNTAXCHAR = 33,
    STATUS_SYNTAXEMPTY = 34,
    STATUS_PATHNOTFOUND = 39,
    STATUS_TOOLARGE = 52, // more than the drive reads of a file (an archive's entry)
    STATUS_WRITEFILEOPEN = 60, // the file is being written on a channel, or was never closed
    STATUS_FILENOTOPEN = 61,   // the channel is not open in the direction asked for
    STATUS_NOTFOUND = 62,
    STATUS_EXISTS = 63,
    STATUS_TYPEMISMATCH = 64,
    STATUS_ILLEGALTS = 66,
    STATUS_NOCHANNEL = 70,
    STATUS_DIRERROR = 71,
    STATUS_FULL = 72, // with a value other than 0: the text a disk drive has for it
    STATUS_IDENTIFY = 73,
    STATUS_UNKNOWNERROR = 80,
};
