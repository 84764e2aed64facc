#pragma once

#include "kvCamera.h"
#include "kvSceneDetail.h"
#include "kvSceneModel.h"
#include "kvViewLine.h"
#include "kvViewMarker.h"

#include <QOpenGLBuffer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QSize>

#include <memory>
#include <vector>

// Draws a scene model with OpenGL 3.3 core: background gradient, ground
// grid, the model's parts lit by a head light, then markers (camera or
// headset shapes) and lines, faint where the model hides them. Every
// call needs the view's context current.
class kvSceneRenderer : protected QOpenGLFunctions_3_3_Core
{
public:
    kvSceneRenderer();
    ~kvSceneRenderer();

    // False when the context cannot run the renderer (then nothing is drawn).
    bool initialize();
    bool isInitialized() const { return m_initialized; }
    // Frees the GPU copies; the context must be current.
    void release();

    // Copies the model into GPU buffers (null clears them).
    void upload(const std::shared_ptr<const kvSceneModel>& model);
    // The coarse copy of the uploaded model, drawn instead of it when asked to.
    void uploadCoarse(const std::shared_ptr<const kvSceneDetail>& detail);
    bool hasModel() const { return m_indexCount > 0; }
    bool hasCoarse() const { return !m_coarseParts.empty(); }

    void draw(const kvCamera& camera, const QSize& pixels, const std::vector<kvViewMarker>& markers,
              const std::vector<kvViewLine>& lines, bool coarse = false);

    // Near and far planes that hold the scene and its grid for this camera.
    static void clipPlanes(const kvCamera& camera, const kvBounds& bounds, float* nearPlane, float* farPlane);
    // Moves the planes apart so that the points in front of the camera, with
    // `margin` (or a tenth of their depth) around each, lie between them.
    static void widenClipPlanes(const kvCamera& camera, const std::vector<QVector3D>& points, float margin,
                                float* nearPlane, float* farPlane);
    // Spacing of the ground grid's lines for a scene of that size: 1, 2 or 5
    // times a power of ten, about a tenth of the size.
    static float gridSpacing(float sceneSize);
    // The size (world units) a marker's shape is drawn at, standing at
    // `position` in a scene `model` (null: none) seen by `camera` in a
    // viewport `viewportHeight` pixels high: in proportion to the scene, and
    // never so small on screen that a far one cannot be found. The view puts
    // the labels on top of it, so it is this one figure for both.
    static float markerSize(const kvCamera& camera, const QVector3D& position, const kvSceneModel* model,
                            float viewportHeight);
    // The size (world units) to draw something of nominal size `worldSize` at
    // `distance` in front of a camera with that vertical field of view, so
    // that it stays at least `minPixels` tall in a viewport `viewportHeight`
    // pixels high.
    static float visibleSize(float worldSize, float distance, float verticalFovDegrees, float viewportHeight,
                             float minPixels);

private:
    void buildGrid(const kvBounds& bounds);
    void setVertexLayout();
    void drawFlat(QOpenGLVertexArrayObject& vao, GLenum mode, int first, int count, const QMatrix4x4& mvp,
                  const QColor& color, float opacity);
    void drawMarkers(const kvCamera& camera, const QSize& pixels, const QMatrix4x4& viewProjection,
                     const std::vector<kvViewMarker>& markers);
    void drawLines(const kvCamera& camera, const QSize& pixels, const QMatrix4x4& viewProjection,
                   const std::vector<kvViewLine>& lines);
    // The two triangles of a line's band, as wide on screen as the line asks.
    static void addBand(std::vector<float>& out, const kvCamera& camera, const QSize& pixels, const kvViewLine& line);
    // The world size of one pixel at `point` for that camera.
    static float worldPerPixel(const kvCamera& camera, const QVector3D& point, float viewportHeight);

    // Where a marker's shape lies in the shape buffer.
    struct ShapeRange
    {
        int lineFirst = 0;
        int lineCount = 0;
        int faceFirst = 0;
        int faceCount = 0;
    };

    bool m_initialized = false;
    std::shared_ptr<const kvSceneModel> m_model;
    QOpenGLShaderProgram m_meshProgram;
    QOpenGLShaderProgram m_flatProgram;
    QOpenGLShaderProgram m_backgroundProgram;
    QOpenGLVertexArrayObject m_meshVao;
    QOpenGLVertexArrayObject m_coarseVao;
    QOpenGLVertexArrayObject m_gridVao;
    QOpenGLVertexArrayObject m_shapeVao;
    QOpenGLVertexArrayObject m_lineVao;
    QOpenGLVertexArrayObject m_emptyVao;
    QOpenGLBuffer m_vertexBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer m_indexBuffer{QOpenGLBuffer::IndexBuffer};
    QOpenGLBuffer m_coarseIndexBuffer{QOpenGLBuffer::IndexBuffer};
    std::vector<kvScenePart> m_coarseParts;
    QOpenGLBuffer m_gridBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer m_shapeBuffer{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer m_lineBuffer{QOpenGLBuffer::VertexBuffer};
    std::vector<std::unique_ptr<QOpenGLTexture>> m_textures;
    int m_indexCount = 0;
    int m_gridMajorCount = 0;
    int m_gridMinorCount = 0;
    // In the shape buffer: the two marker shapes, then the end mark (triangles).
    ShapeRange m_camera;
    ShapeRange m_headset;
    int m_endMarkFirst = 0;
    int m_endMarkCount = 0;
};
