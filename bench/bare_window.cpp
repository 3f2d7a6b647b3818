// The floor for the window benchmark: a bare GLFW window of the launcher's size that only clears
// to the launcher's frame colour and swaps, redrawing when exposed, idling in glfwWaitEvents.
// With the argument "textured" it also draws one blended, textured triangle: what any GL-drawn
// picture or text costs on its first frame (the software renderer compiles its pipeline then).

#include <cstring>

#include <GLFW/glfw3.h>

int main(int argc, char** argv)
{
    const bool textured = argc > 1 && std::strcmp(argv[1], "textured") == 0;
    if (!glfwInit())
        return 1;
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 2);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    GLFWwindow* w = glfwCreateWindow(1208, 683, "bare window", nullptr, nullptr);
    if (!w)
        return 1;
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);
    if (textured) {
        static unsigned char texel[4 * 4 * 4];
        for (unsigned char& b : texel)
            b = 200;
        GLuint tex = 0;
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    }
    static bool dirty = true;
    glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { dirty = true; });
    while (!glfwWindowShouldClose(w)) {
        if (dirty) {
            dirty = false;
            glClearColor(16 / 255.f, 18 / 255.f, 24 / 255.f, 1.f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (textured) {
                glEnable(GL_TEXTURE_2D);
                glEnable(GL_BLEND);
                glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
                glBegin(GL_TRIANGLES);
                glColor4f(1, 1, 1, 0.5f);
                glTexCoord2f(0, 0);
                glVertex2f(0.2f, 0.2f);
                glTexCoord2f(1, 0);
                glVertex2f(0.8f, 0.2f);
                glTexCoord2f(0, 1);
                glVertex2f(0.5f, 0.8f);
                glEnd();
            }
            glfwSwapBuffers(w);
        }
        glfwWaitEvents();
    }
    glfwTerminate();
    return 0;
}
