#include "bridge/signature.h"

namespace vt::bridge {

std::span<const Signature> all_signatures() {
    return contract::kContract;
}

const Signature* find_signature(std::string_view name) {
    const std::size_t i = contract_index(name);
    return i < std::size(contract::kContract) ? &contract::kContract[i] : nullptr;
}

}  // namespace vt::bridge
