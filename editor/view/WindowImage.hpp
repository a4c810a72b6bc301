// A copy of the window's pixels kept in an OpenGL texture: taken from the frame being drawn and
// put back, pixel for pixel, as the start of a later frame. The editor keeps in it the picture
// without what moves by itself, so a frame where only that moved redraws just that.
//
// Editor thread, with the window's OpenGL context current (inside the framework's display).
#pragma once

namespace wenola {

class WindowImage {
public:
    WindowImage() = default;
    ~WindowImage();
    WindowImage(const WindowImage&) = delete;
    WindowImage& operator=(const WindowImage&) = delete;

    // Copies the frame drawn so far (the back buffer, widthPixels x heightPixels from the
    // bottom left) into the image. False when there is no room for it.
    bool take(int widthPixels, int heightPixels);
    // Copies the part of the frame drawn so far from left, top (pixels from the window's top
    // left), partWidth x partHeight, into the same place of the image, which must hold a picture
    // of a window of this size. False when it does not.
    bool takePart(int widthPixels, int heightPixels, int left, int top, int partWidth, int partHeight);
    // Whether the image holds a picture of a window of this size.
    bool holds(int widthPixels, int heightPixels) const;
    // Fills the window with the image, replacing what was there.
    void put(int widthPixels, int heightPixels);
    // Puts back at least the part of the image from left, top (pixels from the window's top
    // left), partWidth x partHeight; where OpenGL cannot blit, the whole window.
    void putPart(int widthPixels, int heightPixels, int left, int top, int partWidth, int partHeight);
    // Forgets the picture (the next take starts afresh).
    void forget() { taken = false; }

private:
    unsigned texture = 0;
    unsigned framebuffer = 0; // reads the texture for a blit, where OpenGL has them
    bool blitUsable = true;
    int width = 0, height = 0;
    bool taken = false;
};

} // namespace wenola
