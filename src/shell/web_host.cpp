#include "shell/web_host.h"

#include "platform/web_window.h"
#include "shell/assets.h"

namespace vt::shell {

void install_web_host(bridge::Dispatcher& dispatcher, bridge::EventHub& events,
                      std::shared_ptr<const LocalScope> scope) {
    platform::install_web_host({
        .dispatch =
            [&dispatcher](const std::shared_ptr<bridge::Page>& page, bridge::Invocation invocation,
                          bridge::Reply reply) {
                dispatcher.dispatch(page, std::move(invocation), std::move(reply));
            },
        .serve_app = [](const platform::WebRequest& request) { return serve_asset(request.path); },
        .serve_file =
            [scope = std::move(scope)](const platform::WebRequest& request) {
                const std::string* range = core::find_header(request.headers, "Range");
                return serve_local_file(
                    *scope, request.path,
                    range ? std::optional<std::string_view>(*range) : std::nullopt, request.method);
            },
        .page_gone = [&events](const bridge::Page* page) { events.forget_page(page); },
    });
}

}  // namespace vt::shell
