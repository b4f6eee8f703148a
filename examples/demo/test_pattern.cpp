/*
 * Draws one frame of a moving picture into a caller's RGBA buffer. Every position is computed from
 * the frame number alone, with no state between calls, so frames can be drawn in any order and
 * repeat exactly. The background covers every pixel first, then the shapes are painted over it,
 * later ones hiding earlier ones. Shapes are cut to the canvas before their pixels are written,
 * because the pixel write itself checks nothing.
 */
#include "test_pattern.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace demo {
namespace {

struct Colour {
    std::uint8_t red, green, blue;
};

struct Canvas {
    std::uint8_t* pixels;
    int width;
    int height;

    // The caller must keep x and y inside the canvas. The offset is computed in std::size_t: at
    // width 320, pixel (5, 2) starts at byte 2580.
    void Put(int x, int y, Colour colour) const {
        std::uint8_t* pixel = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
        pixel[0] = colour.red;
        pixel[1] = colour.green;
        pixel[2] = colour.blue;
        pixel[3] = 255;
    }
};

struct Box {
    int left, top, right, bottom;  // right and bottom excluded
};

// A box wholly outside comes back with an edge past its opposite one, such as left 330 and right
// 320, and the callers' loops then run zero times.
Box ClippedTo(const Canvas& canvas, Box box) {
    return {std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, canvas.width),
            std::min(box.bottom, canvas.height)};
}

void FillBox(const Canvas& canvas, Box box, Colour colour) {
    const Box clipped = ClippedTo(canvas, box);
    for (int y = clipped.top; y < clipped.bottom; ++y) {
        for (int x = clipped.left; x < clipped.right; ++x) canvas.Put(x, y, colour);
    }
}

void FillDisc(const Canvas& canvas, int centreX, int centreY, int radius, Colour colour) {
    // The extra 1 is there because right and bottom are excluded: centre 10 with radius 2 covers 8
    // to 12.
    const Box clipped = ClippedTo(
        canvas, {centreX - radius, centreY - radius, centreX + radius + 1, centreY + radius + 1});
    for (int y = clipped.top; y < clipped.bottom; ++y) {
        for (int x = clipped.left; x < clipped.right; ++x) {
            const int dx = x - centreX, dy = y - centreY;
            if (dx * dx + dy * dy <= radius * radius) canvas.Put(x, y, colour);
        }
    }
}

// Diagonal bands of colour that scroll to the right by one band width a second.
void FillBackground(const Canvas& canvas, int frame, int frameRate) {
    constexpr std::array<Colour, 6> bands = {{{40, 40, 120},
                                              {30, 90, 140},
                                              {30, 120, 90},
                                              {110, 110, 40},
                                              {130, 60, 40},
                                              {90, 40, 110}}};
    const int bandWidth = std::max(canvas.width / 8, 4);
    const int shift = frame * bandWidth / frameRate;
    for (int y = 0; y < canvas.height; ++y) {
        for (int x = 0; x < canvas.width; ++x) {
            // The remainder is negative while shift exceeds x + y / 2, so one full period is added
            // before dividing. With bands of 160 and a shift of 80, the top left pixel gives (-80
            // + 960) / 160 = 5, the last colour. The sum can reach past one period, hence the
            // second remainder below.
            const int band = ((x + y / 2 - shift) % (bandWidth * 6) + bandWidth * 6) / bandWidth;
            canvas.Put(x, y, bands[band % bands.size()]);
        }
    }
}

// A position that runs from 0 to `span` and back, `step` per frame.
int Bounce(int frame, int step, int span) {
    // Without room to move the position stays at 0, which also keeps the remainder below from
    // dividing by zero.
    if (span <= 0) return 0;
    const int travelled = (frame * step) % (2 * span);
    // The second half of the cycle runs backwards: with span 100 and step 30, frame 4 has
    // travelled 120 and stands at 80.
    return travelled <= span ? travelled : 2 * span - travelled;
}

// Digits of a 3x5 font, one row of three bits per entry, the top row first.
constexpr std::array<std::array<std::uint8_t, 5>, 10> kDigitRows = {{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 3, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 2, 2, 2},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
}};

void DrawDigit(const Canvas& canvas, int digit, int left, int top, int cell, Colour colour) {
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column) {
            // The highest of the three bits is the left column, so a row of 6 lights the left and
            // middle cells.
            if ((kDigitRows[digit][row] >> (2 - column)) & 1) {
                const int x = left + column * cell, y = top + row * cell;
                FillBox(canvas, {x, y, x + cell, y + cell}, colour);
            }
        }
    }
}

// The frame number, at least four digits, on a dark plate in the top left corner.
void DrawFrameCounter(const Canvas& canvas, int frame) {
    std::string digits = std::to_string(frame);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    const int cell = std::max(canvas.height / 48, 1);
    const int margin = cell * 2;
    const int advance = cell * 4;
    // Each digit advances by three cells plus one of gap, and the last gap is taken off. At height
    // 720 a cell is 15, so four digits need a plate of 285 x 135.
    FillBox(canvas,
            {0, 0, margin * 2 + advance * static_cast<int>(digits.size()) - cell,
             margin * 2 + cell * 5},
            {16, 16, 16});
    for (std::size_t i = 0; i < digits.size(); ++i) {
        DrawDigit(canvas, digits[i] - '0', margin + advance * static_cast<int>(i), margin, cell,
                  {255, 255, 255});
    }
}

}  // namespace

std::size_t FrameBytes(int width, int height) {
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
}

void RenderTestPattern(std::span<std::uint8_t> rgba, int width, int height, int frame,
                       int frameRate) {
    // Leaves the buffer untouched when it is too small. Clipping knows only width and height, so
    // this check is what keeps the writes inside `rgba`.
    if (width <= 0 || height <= 0 || rgba.size() < FrameBytes(width, height)) return;
    const Canvas canvas{rgba.data(), width, height};
    frameRate = std::max(frameRate, 1);
    FillBackground(canvas, frame, frameRate);

    const int side = std::max(height / 6, 2);
    const int squareX = Bounce(frame, std::max(width / 90, 1), width - side);
    const int squareY = Bounce(frame, std::max(height / 70, 1), height - side);
    FillBox(canvas, {squareX, squareY, squareX + side, squareY + side}, {240, 240, 240});

    // One turn takes four seconds; since y grows downwards, the disc moves clockwise.
    const double angle = 2 * std::numbers::pi * frame / (4.0 * frameRate);
    const int orbit = height / 3;
    FillDisc(canvas, width / 2 + static_cast<int>(orbit * std::cos(angle)),
             height / 2 + static_cast<int>(orbit * std::sin(angle)), std::max(height / 12, 1),
             {230, 50, 50});

    // Lit for frames 0 to 2 of every 30 at 30 frames a second, and for at least one frame at rates
    // below 10.
    const bool beeping = frame % frameRate < std::max(frameRate / 10, 1);
    if (beeping) FillBox(canvas, {0, height - height / 12, width, height}, {255, 220, 0});
    // Drawn last so that the square cannot cover the number.
    DrawFrameCounter(canvas, frame);
}

}  // namespace demo
