#include "RMScreen.h"

RMScreen::RMScreen(RMProtocol* p) : protocol(p), screenInfo{} {
    screenInfo.blocks.rects = new UpdateBlock[kMaxUpdateBlocks]();
    screenInfo.blocks.count = 0;
}

RMScreen::~RMScreen() { delete[] screenInfo.blocks.rects; }
