#pragma once

#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QSize>

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

// Pictures of the last looks a control showed, each drawn once with its ground: a look that comes back (polling
// shows the same reply, the same empty box and the same bar again and again) is shown as a copy of its pixels.
// `Key` holds everything the look depends on and compares with ==; the least recently shown look goes first.
template <typename Key> class KeptLooks {
public:
    explicit KeptLooks(std::size_t most) : m_most(most) {}

    // The picture of the look `key`, of `size` at `ratio` device pixels a pixel; `draw` paints it over `ground`
    // the first time.
    template <typename Draw>
    const QPixmap &picture(const Key &key, QSize size, qreal ratio, const QColor &ground, Draw &&draw)
    {
        auto kept = std::find_if(m_looks.begin(), m_looks.end(), [&](const Look &look) {
            return look.size == size && look.ratio == ratio && look.ground == ground.rgba() && look.key == key;
        });
        if (kept != m_looks.end()) {
            std::rotate(kept, std::next(kept), m_looks.end());
            return m_looks.back().picture;
        }
        Look look{key, size, ratio, ground.rgba(), QPixmap(size * ratio)};
        look.picture.setDevicePixelRatio(ratio);
        look.picture.fill(ground);
        QPainter painter(&look.picture);
        std::forward<Draw>(draw)(painter);
        painter.end();
        if (m_looks.size() >= m_most)
            m_looks.erase(m_looks.begin());
        m_looks.push_back(std::move(look));
        return m_looks.back().picture;
    }

private:
    struct Look {
        Key key;
        QSize size;
        qreal ratio = 1;
        QRgb ground = 0;
        QPixmap picture;
    };
    std::size_t m_most;
    std::vector<Look> m_looks;
};
