#pragma once

#include <vector>

namespace zorvo::bench {

// Parents of a 60-joint humanoid: pelvis, spine, neck, head; two arms with clavicle, upper arm,
// forearm, hand and five three-joint fingers; two legs with thigh, shin, foot, toe and toe end;
// jaw, eyes, head end.
inline std::vector<int> HumanoidParents() {
    std::vector<int> p = {-1, 0, 1, 2, 3, 4, 5};
    for (int side = 0; side < 2; ++side) {
        const int clavicle = int(p.size());
        p.push_back(4);
        p.push_back(clavicle);
        p.push_back(clavicle + 1);
        p.push_back(clavicle + 2);
        const int hand = clavicle + 3;
        for (int finger = 0; finger < 5; ++finger) {
            p.push_back(hand);
            p.push_back(int(p.size()) - 1);
            p.push_back(int(p.size()) - 1);
        }
    }
    for (int side = 0; side < 2; ++side) {
        const int thigh = int(p.size());
        p.push_back(0);
        for (int k = 1; k < 5; ++k) p.push_back(thigh + k - 1);
    }
    for (int k = 0; k < 5; ++k) p.push_back(6);
    return p;
}

} // namespace zorvo::bench
