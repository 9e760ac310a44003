#include "RMScreen.h"

RMScreen::RMScreen(RMProtocol* p) : protocol(p), screenInfo{} {
    // Only the first count entries are ever read; 512 KiB need no clearing.
    screenInfo.blocks.rects = new UpdateBlock[kMaxUpdateBlocks];
    screenInfo.blocks.count = 0;
}

RMScreen::~RMScreen() { delete[] screenInfo.blocks.rects; }
