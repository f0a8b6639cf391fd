// The four requests as data: a framing (the byte-stream framing, the network link's
// datagram framing, a test's fake) provides one table, the program's link names the one
// it uses, and the request loop calls whichever table it is handed.
#pragma once

struct requesthandlers {
    // Each serves one request whose command byte has arrived; crcmode is bit 7 of it.
    void (*open)(int crcmode);
    void (*read)(int crcmode);
    void (*write)(int crcmode);
    void (*close)(int crcmode);
};

// The table of the program's link, which defines it as its framing's table; the frame
// hands it to the loop. Nothing below the frame refers to it.
extern const requesthandlers &linkrequests;
