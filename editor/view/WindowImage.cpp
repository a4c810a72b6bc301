#include "editor/view/WindowImage.hpp"

#include "OpenGL-include.hpp"

// Linux's libGL exports the framebuffer calls (the framework's header declares them); Windows'
// opengl32 only those of OpenGL 1.1.
#if !defined(_WIN32)
#define WENOLA_WINDOW_IMAGE_BLIT 1
#endif

#include <cstdlib>

namespace wenola {

namespace {

#if WENOLA_WINDOW_IMAGE_BLIT
// Framebuffer objects and their blit are OpenGL 3.0.
bool canBlit()
{
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return version != nullptr && std::atoi(version) >= 3;
}
#endif

} // namespace

WindowImage::~WindowImage()
{
#if WENOLA_WINDOW_IMAGE_BLIT
    if (framebuffer != 0)
        glDeleteFramebuffers(1, &framebuffer);
#endif
    if (texture != 0)
        glDeleteTextures(1, &texture);
}

bool WindowImage::holds(int widthPixels, int heightPixels) const
{
    return taken && width == widthPixels && height == heightPixels;
}

bool WindowImage::take(int widthPixels, int heightPixels)
{
    taken = false;
    if (widthPixels <= 0 || heightPixels <= 0)
        return false;
    if (texture == 0)
        glGenTextures(1, &texture);
    if (texture == 0)
        return false;
    glPushAttrib(GL_TEXTURE_BIT);
    glBindTexture(GL_TEXTURE_2D, texture);
    if (width != widthPixels || height != heightPixels) {
        // Nearest texels: put() lays every texel exactly on its own pixel.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, widthPixels, heightPixels, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        width = widthPixels;
        height = heightPixels;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, widthPixels, heightPixels);
    taken = glGetError() == GL_NO_ERROR;
    glPopAttrib();
    if (!taken)
        width = height = 0; // allocated again at the next take
    return taken;
}

bool WindowImage::takePart(int widthPixels, int heightPixels, int left, int top, int partWidth, int partHeight)
{
    if (!holds(widthPixels, heightPixels))
        return false;
    glPushAttrib(GL_TEXTURE_BIT);
    glBindTexture(GL_TEXTURE_2D, texture);
    while (glGetError() != GL_NO_ERROR) {
    }
    // OpenGL counts rows from the bottom.
    const int y = heightPixels - (top + partHeight);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, left, y, left, y, partWidth, partHeight);
    taken = glGetError() == GL_NO_ERROR;
    glPopAttrib();
    return taken;
}

void WindowImage::put(int widthPixels, int heightPixels)
{
    putPart(widthPixels, heightPixels, 0, 0, widthPixels, heightPixels);
}

void WindowImage::putPart(int widthPixels, int heightPixels, int left, int top, int partWidth, int partHeight)
{
    if (!holds(widthPixels, heightPixels))
        return;
#if WENOLA_WINDOW_IMAGE_BLIT
    // A blit of the same size copies the texels as they are; a software renderer does it as a
    // plain copy of memory, far cheaper than drawing a textured quad over the whole window.
    if (blitUsable && framebuffer == 0 && canBlit()) {
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        blitUsable = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    if (blitUsable && framebuffer != 0) {
        // OpenGL counts rows from the bottom.
        const int x0 = left, y0 = heightPixels - (top + partHeight), x1 = left + partWidth, y1 = heightPixels - top;
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
        glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return;
    }
    blitUsable = false;
#else
    (void)left;
    (void)top;
    (void)partWidth;
    (void)partHeight;
#endif
    // A quad over the whole viewport in clip space, texels copied as they are.
    glPushAttrib(GL_ENABLE_BIT | GL_TEXTURE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glTexCoord2f(1, 0);
    glVertex2f(1, -1);
    glTexCoord2f(1, 1);
    glVertex2f(1, 1);
    glTexCoord2f(0, 1);
    glVertex2f(-1, 1);
    glEnd();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopAttrib();
}

} // namespace wenola
