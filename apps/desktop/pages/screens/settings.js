// Settings every screen shares. `hostedOrigin` is the same origin as the
// app's hosted account service, since the page compares servers with it.
export const hostedOrigin = 'https://ombrel.cloud';
export const hostedName = 'ombrel.cloud';
export const guideAddress = 'https://ombrel.cloud/guide/own-computer';

// The host of the hosted service, as the texts name it.
export const hostedHost = new URL(hostedOrigin).host;
