/*
 * Draws a frame with OpenGL 3.3: background, mesh, floor grid, then markers and lines. With the
 * context current, initialize() must succeed before upload(), and upload() must come before
 * uploadCoarse(), which adds a second index list over the same vertices. draw() fits the clip
 * planes to the scene and to the markers and lines. Only the mesh writes depth; what follows is
 * tested against it, which lets hidden markers and lines show faintly.
 */
#include "kvSceneRenderer.h"

#include <QImage>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {
// Locations 0 to 2 must match setVertexLayout(). Lighting is done in view space, where the eye is
// the origin. mat3(view) suffices for the normals as long as the view matrix holds no scaling;
// with scaling they would need the inverse transpose.
const char* kMeshVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
uniform mat4 viewProjection;
uniform mat4 view;
out vec3 viewPosition;
out vec3 viewNormal;
out vec2 texCoord;
void main() {
    vec4 p = view * vec4(position, 1.0);
    viewPosition = p.xyz;
    viewNormal = mat3(view) * normal;
    texCoord = uv;
    gl_Position = viewProjection * vec4(position, 1.0);
}
)";

// A head light: the light sits at the eye, so every surface facing the
// viewer is lit and the shape shows through the falloff at its edges.
const char* kMeshFragment = R"(#version 330 core
in vec3 viewPosition;
in vec3 viewNormal;
in vec2 texCoord;
uniform vec4 baseColor;
uniform bool hasTexture;
uniform sampler2D baseColorTexture;
out vec4 fragColor;
void main() {
    vec3 n = viewNormal;
    if (dot(n, n) < 1e-12)
        n = cross(dFdx(viewPosition), dFdy(viewPosition));
    n = normalize(n);
    vec3 toEye = normalize(-viewPosition);
    float diffuse = abs(dot(n, toEye));
    vec4 color = baseColor;
    if (hasTexture)
        color *= texture(baseColorTexture, texCoord);
    float specular = pow(diffuse, 40.0) * 0.25;
    fragColor = vec4(color.rgb * (0.22 + 0.78 * diffuse) + vec3(specular), 1.0);
}
)";

// Serves the grid, markers, lines and end marks, whose buffers hold bare positions at location 0.
const char* kFlatVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
uniform mat4 mvp;
void main() { gl_Position = mvp * vec4(position, 1.0); }
)";

// The alpha in color has an effect only while blending is on, so draw() enables it before it uses
// this program.
const char* kFlatFragment = R"(#version 330 core
uniform vec4 color;
out vec4 fragColor;
void main() { fragColor = color; }
)";

// One triangle that covers the viewport; the colour runs from bottom to top.
const char* kBackgroundVertex = R"(#version 330 core
out float height;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
    height = p.y * 0.5 + 0.5;
    gl_Position = vec4(p, 0.999, 1.0);
}
)";

// The triangle's corners are (-1, -1), (3, -1) and (-1, 3), so height reaches 2 at the far corner
// but runs from 0 at the lower edge of the viewport to 1 at the upper.
const char* kBackgroundFragment = R"(#version 330 core
in float height;
uniform vec3 bottom;
uniform vec3 top;
out vec4 fragColor;
void main() { fragColor = vec4(mix(bottom, top, clamp(height, 0.0, 1.0)), 1.0); }
)";

// Share of the opacity that a marker or pointer keeps where the model hides it.
constexpr float kHiddenShare = 0.35f;
// Smallest height on screen of a marker and of a pointer's end mark, in pixels.
constexpr float kMarkerMinPixels = 28.0f;
constexpr float kEndMarkMinPixels = 7.0f;
// A marker's size as a share of the scene's radius (of this radius without a scene).
constexpr float kMarkerShare = 0.06f;
// With kMarkerShare this makes a marker 30 units in size in an empty view, before the pixel
// minimum applies.
constexpr float kNoSceneRadius = 500.0f;

const QVector3D kBackgroundBottom(0.80f, 0.82f, 0.86f);
const QVector3D kBackgroundTop(0.33f, 0.37f, 0.45f);

// Callers take vertex counts and offsets as out.size() / 3, so each helper must append whole
// positions of three floats.
void addSegment(std::vector<float>& out, const QVector3D& a, const QVector3D& b)
{
    out.insert(out.end(), {a.x(), a.y(), a.z(), b.x(), b.y(), b.z()});
}

void addTriangle(std::vector<float>& out, const QVector3D& a, const QVector3D& b, const QVector3D& c)
{
    out.insert(out.end(), {a.x(), a.y(), a.z(), b.x(), b.y(), b.z(), c.x(), c.y(), c.z()});
}

// Multiplies the asked opacity by the colour's own alpha: 0.5 of a colour with alpha 0.5 gives
// 0.25.
QVector4D withOpacity(const QColor& color, float opacity)
{
    return QVector4D(float(color.redF()), float(color.greenF()), float(color.blueF()),
                     std::clamp(opacity, 0.0f, 1.0f) * float(color.alphaF()));
}
} // namespace

kvSceneRenderer::kvSceneRenderer() = default;
kvSceneRenderer::~kvSceneRenderer() = default;

// Needs the GL context current. A failed step returns false and leaves m_initialized false, which
// keeps upload(), uploadCoarse() and draw() from touching half-made objects. Once it has
// succeeded, a further call returns true without doing anything.
bool kvSceneRenderer::initialize()
{
    if (m_initialized)
        return true;
    if (!initializeOpenGLFunctions())
        return false;
    auto build = [](QOpenGLShaderProgram& program, const char* vertex, const char* fragment) {
        return program.addShaderFromSourceCode(QOpenGLShader::Vertex, vertex)
            && program.addShaderFromSourceCode(QOpenGLShader::Fragment, fragment) && program.link();
    };
    if (!build(m_meshProgram, kMeshVertex, kMeshFragment) || !build(m_flatProgram, kFlatVertex, kFlatFragment)
        || !build(m_backgroundProgram, kBackgroundVertex, kBackgroundFragment))
        return false;
    for (QOpenGLVertexArrayObject* vao : {&m_meshVao, &m_coarseVao, &m_gridVao, &m_shapeVao, &m_lineVao, &m_emptyVao})
        if (!vao->create())
            return false;
    for (QOpenGLBuffer* buffer :
         {&m_vertexBuffer, &m_indexBuffer, &m_coarseIndexBuffer, &m_gridBuffer, &m_shapeBuffer, &m_lineBuffer})
        if (!buffer->create())
            return false;
    // drawLines() refills this buffer in each frame that has lines. The pattern is read by
    // allocate(), so it has to be set before that.
    m_lineBuffer.setUsagePattern(QOpenGLBuffer::DynamicDraw);

    // The markers, unit size, scaled when drawn; each its outline (lines),
    // then its faces (triangles). A camera: a pyramid from the eye to a
    // frame in front of it, with a tick above the frame for "up".
    std::vector<float> shape;
    {
        // The shape looks along -Z like an unturned camera and has its eye at the origin, so the
        // marker's pose can be applied directly. Ten segments take vertices 0 to 19 and six
        // triangles take 20 to 37.
        const QVector3D eye(0, 0, 0);
        const QVector3D tl(-0.6f, 0.45f, -1.0f), tr(0.6f, 0.45f, -1.0f), br(0.6f, -0.45f, -1.0f),
            bl(-0.6f, -0.45f, -1.0f);
        const QVector3D upTip(0.0f, 0.75f, -1.0f);
        m_camera.lineFirst = int(shape.size() / 3);
        for (const QVector3D& corner : {tl, tr, br, bl})
            addSegment(shape, eye, corner);
        addSegment(shape, tl, tr);
        addSegment(shape, tr, br);
        addSegment(shape, br, bl);
        addSegment(shape, bl, tl);
        addSegment(shape, QVector3D(-0.25f, 0.45f, -1.0f), upTip);
        addSegment(shape, upTip, QVector3D(0.25f, 0.45f, -1.0f));
        m_camera.lineCount = int(shape.size() / 3) - m_camera.lineFirst;
        m_camera.faceFirst = int(shape.size() / 3);
        addTriangle(shape, eye, tl, tr);
        addTriangle(shape, eye, tr, br);
        addTriangle(shape, eye, br, bl);
        addTriangle(shape, eye, bl, tl);
        // These two triangles close the frame opposite the eye.
        addTriangle(shape, tl, br, tr);
        addTriangle(shape, tl, bl, br);
        m_camera.faceCount = int(shape.size() / 3) - m_camera.faceFirst;
    }
    // A head-mounted display: a visor box before the eyes, a strap round the
    // back of the head, a gaze line ahead and a tick on top for "up".
    {
        const float x = 0.6f, y = 0.3f, front = -0.45f, back = -0.05f;
        // Corners 0 to 3 go round the front and 4 to 7 round the back in the same order, so c[i]
        // and c[4 + i] lie behind one another.
        const QVector3D c[8] = {{-x, -y, front}, {x, -y, front}, {x, y, front}, {-x, y, front},
                                {-x, -y, back},  {x, -y, back},  {x, y, back},  {-x, y, back}};
        m_headset.lineFirst = int(shape.size() / 3);
        // Each pass adds a front edge, a back edge and the edge that joins them, 12 in all; % 4
        // closes both rings from corner 3 to corner 0.
        for (int i = 0; i < 4; ++i) {
            addSegment(shape, c[i], c[(i + 1) % 4]);
            addSegment(shape, c[4 + i], c[4 + (i + 1) % 4]);
            addSegment(shape, c[i], c[4 + i]);
        }
        const QVector3D strap[5] = {{-x, 0, back}, {-0.55f, 0, 0.45f}, {0, 0, 0.75f}, {0.55f, 0, 0.45f}, {x, 0, back}};
        for (int i = 0; i < 4; ++i)
            addSegment(shape, strap[i], strap[i + 1]);
        addSegment(shape, QVector3D(0, 0, front), QVector3D(0, 0, -1.2f));
        addSegment(shape, QVector3D(0, y, -0.25f), QVector3D(0, 0.55f, -0.25f));
        m_headset.lineCount = int(shape.size() / 3) - m_headset.lineFirst;
        m_headset.faceFirst = int(shape.size() / 3);
        // Each row goes round its face in order, so the cut from its first to its third corner
        // splits the face into two triangles without overlap.
        const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
        for (const auto& f : faces) {
            addTriangle(shape, c[f[0]], c[f[1]], c[f[2]]);
            addTriangle(shape, c[f[0]], c[f[2]], c[f[3]]);
        }
        m_headset.faceCount = int(shape.size() / 3) - m_headset.faceFirst;
    }
    // The end mark: an octahedron of unit radius.
    m_endMarkFirst = int(shape.size() / 3);
    // The first four entries go round the XY plane. Each neighbouring pair is joined to the +Z tip
    // and to the -Z tip, which makes 8 triangles or 24 vertices.
    const QVector3D axes[6] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 4; ++i) {
        addTriangle(shape, axes[i], axes[(i + 1) % 4], axes[4]);
        addTriangle(shape, axes[(i + 1) % 4], axes[i], axes[5]);
    }
    m_endMarkCount = int(shape.size() / 3) - m_endMarkFirst;

    // glVertexAttribPointer() records in the bound VAO whichever buffer is bound at that moment,
    // so both binds must come first.
    m_shapeVao.bind();
    m_shapeBuffer.bind();
    m_shapeBuffer.allocate(shape.data(), int(shape.size() * sizeof(float)));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    m_shapeVao.release();

    // The buffer has no storage yet. The VAO refers to the buffer object, not its contents, so
    // drawLines() can allocate later without setting the layout again.
    m_lineVao.bind();
    m_lineBuffer.bind();
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    m_lineVao.release();

    m_initialized = true;
    buildGrid(kvBounds(QVector3D(-500, 0, -500), QVector3D(500, 0, 500)));
    return true;
}

// Needs the context current, since textures, VAOs and buffers are deleted through it. m_indexCount
// goes to 0 together with the model, because draw() dereferences m_model whenever the count is
// positive.
void kvSceneRenderer::release()
{
    m_textures.clear();
    m_model.reset();
    m_indexCount = 0;
    for (QOpenGLVertexArrayObject* vao : {&m_meshVao, &m_coarseVao, &m_gridVao, &m_shapeVao, &m_lineVao, &m_emptyVao})
        vao->destroy();
    for (QOpenGLBuffer* buffer :
         {&m_vertexBuffer, &m_indexBuffer, &m_coarseIndexBuffer, &m_gridBuffer, &m_shapeBuffer, &m_lineBuffer})
        buffer->destroy();
    m_initialized = false;
}

// Replaces the model on the GPU and needs the context current. The shared pointer is kept because
// draw() reads parts, materials and bounds from it in every frame. A null model or one without
// indices leaves the count at 0, and draw() then skips the mesh.
void kvSceneRenderer::upload(const std::shared_ptr<const kvSceneModel>& model)
{
    if (!m_initialized)
        return;
    m_textures.clear();
    m_model = model;
    m_indexCount = 0;
    // Coarse indices address the vertices of the model they came with; left in place, they would
    // be drawn over the new model's vertices.
    m_coarseParts.clear();
    if (!model || model->indices.empty()) {
        buildGrid(kvBounds(QVector3D(-500, 0, -500), QVector3D(500, 0, 500)));
        return;
    }
    // The index buffer binding belongs to the bound VAO. The VAO is therefore bound before
    // m_indexBuffer and released before another index buffer can be bound and replace it.
    m_meshVao.bind();
    m_vertexBuffer.bind();
    m_vertexBuffer.allocate(model->vertices.data(), int(model->vertices.size() * sizeof(kvSceneVertex)));
    m_indexBuffer.bind();
    m_indexBuffer.allocate(model->indices.data(), int(model->indices.size() * sizeof(std::uint32_t)));
    setVertexLayout();
    m_meshVao.release();
    m_indexCount = int(model->indices.size());

    for (const kvSceneMaterial& material : model->materials) {
        std::unique_ptr<QOpenGLTexture> texture;
        if (!material.baseColorTexture.isNull()) {
            texture = std::make_unique<QOpenGLTexture>(QOpenGLTexture::Target2D);
            // The loader has flipped the image for OpenGL already.
            texture->setData(material.baseColorTexture, QOpenGLTexture::GenerateMipMaps);
            texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
            texture->setMagnificationFilter(QOpenGLTexture::Linear);
            texture->setWrapMode(QOpenGLTexture::Repeat);
        }
        // A material without a texture gets a null entry, so that positions here match those in
        // model->materials; draw() uses one index for both.
        m_textures.push_back(std::move(texture));
    }
    buildGrid(model->bounds);
}

// Describes kvSceneVertex to the bound VAO, reading from the bound vertex buffer. It binds neither
// itself, so the caller must have bound both.
void kvSceneRenderer::setVertexLayout()
{
    const auto stride = GLsizei(sizeof(kvSceneVertex));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(kvSceneVertex, position)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(kvSceneVertex, normal)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(kvSceneVertex, uv)));
}

// The detail must belong to the model last uploaded, since its indices address that model's
// vertices. When there is nothing to use, the coarse list stays empty and draw() keeps to the full
// mesh.
void kvSceneRenderer::uploadCoarse(const std::shared_ptr<const kvSceneDetail>& detail)
{
    m_coarseParts.clear();
    if (!m_initialized || m_indexCount == 0 || !detail || detail->coarseParts.empty())
        return;
    // A VAO holds one index buffer, so the coarse list has its own; draw() then changes detail by
    // binding the other VAO. The vertices are shared and not uploaded again.
    m_coarseVao.bind();
    m_vertexBuffer.bind();
    m_coarseIndexBuffer.bind();
    m_coarseIndexBuffer.allocate(detail->coarseIndices.data(),
                                 int(detail->coarseIndices.size() * sizeof(std::uint32_t)));
    setVertexLayout();
    m_coarseVao.release();
    m_coarseParts = detail->coarseParts;
}

// Rounds a tenth of the size to 1, 2, 5 or 10 times a power of ten, taking the first step that
// reaches 70 % of it. Size 300 gives target 30 and power 10; 10 and 20 fall short of 21, so the
// spacing is 50. Size 250 needs only 17.5 and gets 20.
float kvSceneRenderer::gridSpacing(float sceneSize)
{
    const float target = std::max(sceneSize, 1e-3f) / 10.0f;
    const float power = std::pow(10.0f, std::floor(std::log10(target)));
    for (const float step : {1.0f, 2.0f, 5.0f, 10.0f})
        if (power * step >= target * 0.7f)
            return power * step;
    return power * 10.0f;
}

float kvSceneRenderer::markerSize(const kvCamera& camera, const QVector3D& position, const kvSceneModel* model,
                                  float viewportHeight)
{
    const float nominal = std::max((model ? model->bounds.radius() : kNoSceneRadius) * kMarkerShare, 1.0f);
    // Depth along the view direction, not the straight distance, is what perspective scales by.
    // Behind the camera it is negative, and visibleSize() then returns the nominal size.
    const float depth = QVector3D::dotProduct(position - camera.position(), camera.forward());
    return visibleSize(nominal, depth, camera.verticalFov(), viewportHeight, kMarkerMinPixels);
}

float kvSceneRenderer::visibleSize(float worldSize, float distance, float verticalFovDegrees, float viewportHeight,
                                   float minPixels)
{
    // Written as negated comparisons so that NaN is caught too.
    if (!(distance > 0.0f) || !(viewportHeight > 0.0f) || !(verticalFovDegrees > 0.0f))
        return worldSize;
    // At distance 1000 and 90 degrees the view is 2000 units high. In a viewport of 1000 pixels,
    // 28 pixels are 56 units, so a marker of 30 units grows to 56.
    const float visibleHeight = 2.0f * distance * std::tan(qDegreesToRadians(verticalFovDegrees) * 0.5f);
    return std::max(worldSize, visibleHeight * minPixels / viewportHeight);
}

void kvSceneRenderer::buildGrid(const kvBounds& bounds)
{
    // On the floor of the scene (its lowest point along the up axis),
    // centred below it, reaching well past it.
    const QVector3D size = bounds.size();
    const float extent = std::max(size.x(), size.z());
    const float spacing = gridSpacing(std::max(extent, size.y()));
    // Lines on each side of the centre. A floor of 1000 units gets spacing 100 and half 10: 21
    // lines each way, reaching 1000 units from the centre.
    const int half = std::max(5, int(std::ceil(std::max(extent, size.y()) / spacing)));
    const QVector3D centre = bounds.center();
    // Rounding to whole spacings puts the lines on round coordinates: a centre at 130 with spacing
    // 50 moves to 150.
    const float x0 = std::round(centre.x() / spacing) * spacing;
    const float z0 = std::round(centre.z() / spacing) * spacing;
    const float y = bounds.min().y();
    std::vector<float> major;
    std::vector<float> minor;
    for (int i = -half; i <= half; ++i) {
        // The remainder is 0 for negative multiples of 5 too, so the major lines lie evenly on
        // both sides of the centre line.
        std::vector<float>& out = i % 5 == 0 ? major : minor;
        addSegment(out, QVector3D(x0 + i * spacing, y, z0 - half * spacing),
                   QVector3D(x0 + i * spacing, y, z0 + half * spacing));
        addSegment(out, QVector3D(x0 - half * spacing, y, z0 + i * spacing),
                   QVector3D(x0 + half * spacing, y, z0 + i * spacing));
    }
    // Both counts are in vertices and are taken before the lists are joined. draw() starts the
    // minor lines at m_gridMajorCount, so the major ones must come first.
    m_gridMajorCount = int(major.size() / 3);
    m_gridMinorCount = int(minor.size() / 3);
    major.insert(major.end(), minor.begin(), minor.end());
    m_gridVao.bind();
    m_gridBuffer.bind();
    m_gridBuffer.allocate(major.data(), int(major.size() * sizeof(float)));
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    m_gridVao.release();
}

void kvSceneRenderer::clipPlanes(const kvCamera& camera, const kvBounds& bounds, float* nearPlane, float* farPlane)
{
    // Without a scene the box spans the same 1000 units as the floor given to buildGrid().
    const kvBounds box = bounds.isEmpty() ? kvBounds(QVector3D(-500, -500, -500), QVector3D(500, 500, 500)) : bounds;
    // The grid reaches past the model: take twice its radius.
    const float radius = std::max(box.radius() * 2.5f, 1e-3f);
    // With a box radius of 100 and the camera 1000 away, radius is 250 and the planes lie at 750
    // and 1250. Inside that sphere the difference turns negative, and the near plane falls back to
    // a small share of the far one, as it must stay above 0.
    const float distance = (camera.position() - box.center()).length();
    *farPlane = distance + radius;
    *nearPlane = std::max(*farPlane * 1e-5f, distance - radius);
}

// Adjusts planes that already hold the results of clipPlanes(). Points can move the far plane only
// outwards and the near plane only inwards.
void kvSceneRenderer::widenClipPlanes(const kvCamera& camera, const std::vector<QVector3D>& points, float margin,
                                      float* nearPlane, float* farPlane)
{
    // Not much nearer than the scene needs: depth precision goes with the near plane.
    const float nearest = std::max(*farPlane * 1e-5f, *nearPlane * 0.05f);
    // nearest is fixed before the loop; worked out anew for each point, it would let the near
    // plane shrink twentyfold time after time.
    for (const QVector3D& point : points) {
        const float depth = QVector3D::dotProduct(point - camera.position(), camera.forward());
        // A point behind the camera is not seen and must not pull the near plane in.
        if (depth <= 0.0f)
            continue;
        // From planes 750 and 1250 with margin 10, a point at depth 2000 has reach 200 and moves
        // the far plane to 2200. One at depth 20 asks for a near plane of 10, but nearest holds it
        // at 37.5.
        const float reach = std::max(margin, depth * 0.1f);
        *farPlane = std::max(*farPlane, depth + reach);
        *nearPlane = std::max(std::min(*nearPlane, depth - reach), nearest);
    }
}

// Expects m_flatProgram to be bound, and takes depth test and blending as the caller has set them.
// first and count are in vertices.
void kvSceneRenderer::drawFlat(QOpenGLVertexArrayObject& vao, GLenum mode, int first, int count, const QMatrix4x4& mvp,
                               const QColor& color, float opacity)
{
    if (count <= 0)
        return;
    m_flatProgram.setUniformValue("mvp", mvp);
    m_flatProgram.setUniformValue("color", withOpacity(color, opacity));
    vao.bind();
    glDrawArrays(mode, first, count);
    vao.release();
}

void kvSceneRenderer::draw(const kvCamera& camera, const QSize& pixels, const std::vector<kvViewMarker>& markers,
                           const std::vector<kvViewLine>& lines, bool coarse)
{
    if (!m_initialized || pixels.isEmpty())
        return;
    glViewport(0, 0, pixels.width(), pixels.height());
    glClearColor(kBackgroundBottom.x(), kBackgroundBottom.y(), kBackgroundBottom.z(), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // While the depth test is off nothing is written to depth either, so the background leaves the
    // cleared value for the mesh.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    m_backgroundProgram.bind();
    m_backgroundProgram.setUniformValue("bottom", kBackgroundBottom);
    m_backgroundProgram.setUniformValue("top", kBackgroundTop);
    // The vertices come from gl_VertexID alone, yet a core profile refuses to draw without a bound
    // VAO.
    m_emptyVao.bind();
    glDrawArrays(GL_TRIANGLES, 0, 3);
    m_emptyVao.release();
    m_backgroundProgram.release();

    const kvBounds bounds = m_model ? m_model->bounds : kvBounds();
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    clipPlanes(camera, bounds, &nearPlane, &farPlane);
    // The others may stand far outside the scene; they are drawn all the same.
    std::vector<QVector3D> extra;
    extra.reserve(markers.size() + lines.size() * 2);
    for (const kvViewMarker& marker : markers)
        extra.push_back(marker.pose.position());
    for (const kvViewLine& line : lines) {
        extra.push_back(line.from);
        extra.push_back(line.to);
    }
    // extra holds bare positions; the margin leaves room for the shapes drawn around them.
    widenClipPlanes(camera, extra, std::max(bounds.radius() * 0.1f, 10.0f), &nearPlane, &farPlane);
    const QMatrix4x4 view = camera.viewMatrix();
    const QMatrix4x4 viewProjection =
        camera.projectionMatrix(float(pixels.width()) / float(pixels.height()), nearPlane, farPlane) * view;

    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    if (m_indexCount > 0) {
        m_meshProgram.bind();
        m_meshProgram.setUniformValue("viewProjection", viewProjection);
        m_meshProgram.setUniformValue("view", view);
        m_meshProgram.setUniformValue("baseColorTexture", 0);
        // Until uploadCoarse() has supplied parts, the full mesh is drawn. VAO and part list must
        // be chosen by the same flag, because firstIndex counts within the index buffer of the
        // bound VAO.
        coarse = coarse && !m_coarseParts.empty();
        (coarse ? m_coarseVao : m_meshVao).bind();
        for (const kvScenePart& part : coarse ? m_coarseParts : m_model->parts) {
            // A number past the end of the list falls back to the first material; with no
            // materials at all the mesh is light grey.
            const int material = part.material < int(m_model->materials.size()) ? part.material : 0;
            const QColor colour = m_model->materials.empty() ? QColor(200, 200, 200)
                                                             : m_model->materials[std::size_t(material)].baseColor;
            // The mesh shader writes alpha 1 whatever it gets here, so a material's transparency
            // does not show.
            m_meshProgram.setUniformValue("baseColor", withOpacity(colour, 1.0f));
            QOpenGLTexture* texture =
                std::size_t(material) < m_textures.size() ? m_textures[std::size_t(material)].get() : nullptr;
            m_meshProgram.setUniformValue("hasTexture", texture != nullptr);
            if (texture)
                texture->bind(0);
            // OpenGL takes a byte offset into the index buffer, passed as a pointer: firstIndex
            // 300 becomes 1200.
            glDrawElements(GL_TRIANGLES, GLsizei(part.indexCount), GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(std::uintptr_t(part.firstIndex) * sizeof(std::uint32_t)));
            if (texture)
                texture->release(0);
        }
        (coarse ? m_coarseVao : m_meshVao).release();
        m_meshProgram.release();
    }

    // The grid and the markers are see-through and do not hide each other.
    glEnable(GL_BLEND);
    // The frame stays opaque: the window's picture and grabs take its alpha as it is.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ZERO, GL_ONE);
    // Keeps the mesh alone in the depth buffer. If the grid were written too, markers below the
    // floor would count as hidden by its lines.
    glDepthMask(GL_FALSE);
    m_flatProgram.bind();
    drawFlat(m_gridVao, GL_LINES, 0, m_gridMajorCount, viewProjection, QColor(40, 44, 52), 0.55f);
    drawFlat(m_gridVao, GL_LINES, m_gridMajorCount, m_gridMinorCount, viewProjection, QColor(40, 44, 52), 0.22f);
    drawMarkers(camera, pixels, viewProjection, markers);
    drawLines(camera, pixels, viewProjection, lines);
    m_flatProgram.release();
    // The mask governs glClear() as well; left off, it would keep this frame's depth for the next.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
}

void kvSceneRenderer::drawMarkers(const kvCamera& camera, const QSize& pixels, const QMatrix4x4& viewProjection,
                                  const std::vector<kvViewMarker>& markers)
{
    // What lies behind the model shows faintly through it (the grid's
    // depth test sees the model only): the others are found wherever they are.
    for (const bool hidden : {true, false}) {
        // The two tests complement each other, so a fragment is drawn in one pass or the other.
        // Where no mesh was drawn the depth is the cleared maximum, which nothing exceeds, so the
        // faint pass touches only pixels the model covers.
        glDepthFunc(hidden ? GL_GREATER : GL_LEQUAL);
        const float shade = hidden ? kHiddenShare : 1.0f;
        for (const kvViewMarker& marker : markers) {
            if (marker.opacity <= 0.0f)
                continue;
            const ShapeRange& range = marker.shape == kvViewMarker::Shape::Headset ? m_headset : m_camera;
            const float size = markerSize(camera, marker.pose.position(), m_model.get(), float(pixels.height()));
            // Each call multiplies from the right, so a vertex is scaled first, then turned, then
            // moved.
            QMatrix4x4 model;
            model.translate(marker.pose.position());
            model.rotate(marker.pose.orientation());
            model.scale(size);
            const QMatrix4x4 mvp = viewProjection * model;
            // At opacity 1 the faces get 0.45 and the outline 1; behind the model they get about
            // 0.16 and 0.35.
            drawFlat(m_shapeVao, GL_TRIANGLES, range.faceFirst, range.faceCount, mvp, marker.color,
                     marker.opacity * 0.45f * shade);
            drawFlat(m_shapeVao, GL_LINES, range.lineFirst, range.lineCount, mvp, marker.color, marker.opacity * shade);
        }
    }
    glDepthFunc(GL_LEQUAL);
}

void kvSceneRenderer::drawLines(const kvCamera& camera, const QSize& pixels, const QMatrix4x4& viewProjection,
                                const std::vector<kvViewLine>& lines)
{
    if (lines.empty())
        return;
    // Each line a band facing the camera, at least `width` pixels wide
    // (core profile lines are one pixel wide whatever is asked).
    std::vector<float> points;
    // A band is two triangles: 6 vertices of 3 floats.
    points.reserve(lines.size() * 18);
    // A line with no opacity gets its band too, since the drawing loop finds line i at vertex i *
    // 6.
    for (const kvViewLine& line : lines)
        addBand(points, camera, pixels, line);
    // Bands depend on the camera and the viewport, so they are built afresh for each frame.
    m_lineBuffer.bind();
    m_lineBuffer.allocate(points.data(), int(points.size() * sizeof(float)));
    const float nominal = std::max((m_model ? m_model->bounds.radius() : 500.0f) * 0.012f, 0.5f);
    for (const bool hidden : {true, false}) {
        glDepthFunc(hidden ? GL_GREATER : GL_LEQUAL);
        const float shade = hidden ? kHiddenShare : 1.0f;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const kvViewLine& line = lines[i];
            if (line.opacity <= 0.0f)
                continue;
            drawFlat(m_lineVao, GL_TRIANGLES, int(i * 6), 6, viewProjection, line.color, line.opacity * shade);
            // markPixels is both the switch for the end mark and the pixel minimum passed to
            // visibleSize().
            if (line.markPixels <= 0.0f)
                continue;
            const float depth = QVector3D::dotProduct(line.to - camera.position(), camera.forward());
            const float size =
                visibleSize(nominal, depth, camera.verticalFov(), float(pixels.height()), line.markPixels);
            QMatrix4x4 model;
            model.translate(line.to);
            model.scale(size);
            drawFlat(m_shapeVao, GL_TRIANGLES, m_endMarkFirst, m_endMarkCount, viewProjection * model, line.color,
                     line.opacity * shade);
        }
    }
    glDepthFunc(GL_LEQUAL);
}

float kvSceneRenderer::worldPerPixel(const kvCamera& camera, const QVector3D& point, float viewportHeight)
{
    // The lower limit keeps the width positive for an end beside or behind the camera; a negative
    // depth would turn the offset to the other side.
    const float depth = std::max(QVector3D::dotProduct(point - camera.position(), camera.forward()), 1e-3f);
    if (!(viewportHeight > 0.0f))
        return 0.0f;
    return 2.0f * depth * std::tan(qDegreesToRadians(camera.verticalFov()) * 0.5f) / viewportHeight;
}

void kvSceneRenderer::addBand(std::vector<float>& out, const kvCamera& camera, const QSize& pixels,
                              const kvViewLine& line)
{
    const QVector3D along = line.to - line.from;
    const float width = std::max(line.width, 1.0f);
    // Gives half the band's width at one end, at right angles to the line and to the sight line.
    // Each end uses its own depth, so the band keeps its pixel width although one end is farther
    // away.
    auto side = [&](const QVector3D& at) {
        QVector3D across = QVector3D::crossProduct(along, at - camera.position());
        // A line that points at the eye, or has no length, gives a cross product near zero with no
        // usable direction.
        if (across.lengthSquared() < 1e-12f)
            across = camera.right();
        return across.normalized() * (0.5f * width * worldPerPixel(camera, at, float(pixels.height())));
    };
    const QVector3D a = side(line.from);
    const QVector3D b = side(line.to);
    // The ends differ by along, and its cross product with itself is zero, so outside the fallback
    // a and b point the same way and the band does not twist.
    addTriangle(out, line.from - a, line.from + a, line.to + b);
    addTriangle(out, line.from - a, line.to + b, line.to - b);
}
