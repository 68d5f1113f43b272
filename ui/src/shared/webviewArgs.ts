// Every web view of the terminal shares one browser profile, and that profile
// accepts only one set of browser arguments for its whole life. A window
// created from the pages with a different argument string gets no environment:
// the request fails without an error and the window never opens. So the main
// window and every window opened later take their arguments from here and
// nowhere else.

export const WEBVIEW_BROWSER_ARGS =
  "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion --disable-background-timer-throttling --disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

export interface SharedWebviewOptions {
  readonly additionalBrowserArgs: typeof WEBVIEW_BROWSER_ARGS;
}

export const sharedWebviewOptions: SharedWebviewOptions = Object.freeze({
  additionalBrowserArgs: WEBVIEW_BROWSER_ARGS,
});
