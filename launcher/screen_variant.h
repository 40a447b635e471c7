// The display-size class of the launcher and the panel offsets that belong to it.
#pragma once

// 0: large (at least 1024 x 768), 1: medium (wider than 800, at least 720 high), 2: small.
int ChooseScreenVariant(int width, int height);

// The current display mode of the primary display; false when it cannot be read.
bool ReadDisplayMode(int* width, int* height);

// The variant for the current display. When the display mode cannot be read, the desktop's size
// decides; when even that is unknown, the small variant, whose layout fits any screen.
int CurrentScreenVariant();

struct PanelOffsets {
    struct Point {
        int x;
        int y;
    };
    Point news;
    Point news2;
    Point top;
    Point update;
    Point serverList;
};

// Where each panel's top-left corner sits relative to the launcher window's top-left corner.
PanelOffsets PanelOffsetsForVariant(int variant);
