// Settings of the guest that an installation may want to change.

/**
 * Scheme and host of the image placeholder service that the image dynamic
 * variables point at (paths /<width>/<height>/<category>?lock=<n>). Nothing
 * in the guest fetches it.
 */
export const PLACEHOLDER_IMAGE_ORIGIN = 'https://loremflickr.com';
